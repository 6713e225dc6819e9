/*
 * Share counts start at 1, for the holder that creates them.
 */
#include "foundation/pointers.h"

namespace pointers_detail {

int32_t* newShareCount() { return new int32_t(1); }

bool dropShare(int32_t* count) {
  if (--*count != 0) return false;
  delete count;
  return true;
}

}  // namespace pointers_detail
