#pragma once
// Fujifilm RAF raw files: a fixed header that gives the raw data's place and length.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleRaf : public FileModule {
 public:
  // "FUJIFILM" then "CCD-RAW ".
  bool scan(const uint8_t* data, uint32_t available) override;
  // The file ends with the raw data; the embedded JPEG preview is recorded.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
