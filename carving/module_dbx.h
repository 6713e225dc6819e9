#pragma once
// Mail stores of the DBX format: the header states the file's size.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleDbx : public FileModule {
 public:
  // The store's class id and version bytes at offset 8.
  bool scan(const uint8_t* data, uint32_t available) override;
  // The size field at offset 124, from the 128-byte header up to the window's size.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
