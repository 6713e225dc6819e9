#pragma once
// Windows bitmaps: the file header gives the file's size.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleBmp : public FileModule {
 public:
  // "BM" and the two reserved words, whose first bytes must be 0.
  bool scan(const uint8_t* data, uint32_t available) override;
  // The size field of the file header, from 26 bytes (the file header and the
  // smallest information header) up to the window's size.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
