#pragma once
// QuickTime movies and ISO base media files (MP4, 3GP): a chain of top-level atoms.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleMov : public FileModule {
 public:
  // A top-level atom type that files begin with, at bytes 4-7.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Follows the top-level atoms while their types are known; at least two atoms and
  // 1,024 bytes, inside the window. "mp4" by the first compatible brand, else "mov".
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
