/*
 * Gives sinks working defaults: the settling calls report nothing pending, and a run of zeros
 * reaches the sink's own write() in bounded pieces.
 */
#include "tree/recoverer.h"

#include <algorithm>

namespace tree {

namespace {

constexpr uint32_t kZeroPieceBytes = 64 * 1024;

}  // namespace

Recoverer::~Recoverer() = default;

void Recoverer::enterDirectory(const std::string&, const std::vector<std::string>&) {}

size_t Recoverer::unsettledFiles() const { return 0; }

bool Recoverer::wantsSettling() const { return false; }

void Recoverer::settleOldest() {}

uint64_t Recoverer::madeFolderCount() const { return 0; }

void Recoverer::writeZeros(uint64_t length) {
  static const char zeros[kZeroPieceBytes] = {};
  while (length != 0) {
    // Compared in 64 bits before narrowing; 150000 bytes go out as 65536, 65536 and 18928.
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, kZeroPieceBytes));
    write(zeros, piece);
    length -= piece;
  }
}

}  // namespace tree
