#pragma once
// RAR archives of the block format that begins "Rar!" 1A 07 00: the main header, then
// file and service blocks up to the end-of-archive block.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleRar : public FileModule {
 public:
  // The seven-byte signature.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the blocks by their sizes; the archive ends behind the end-of-archive block
  // or where the first block that cannot be used begins. The size may run past the
  // window when the last block's data points there.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
