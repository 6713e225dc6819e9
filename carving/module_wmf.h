#pragma once
// Placeable Windows metafiles: the metafile header gives the size in 16-bit words.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleWmf : public FileModule {
 public:
  // The placeable key and a zero handle.
  bool scan(const uint8_t* data, uint32_t available) override;
  // The 22-byte placeable header plus the metafile's stated words, at least both
  // headers (40 bytes) and at most the window's size.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
