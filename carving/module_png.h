#pragma once
// PNG files: the signature, then chunks up to IEND.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModulePng : public FileModule {
 public:
  // The eight-byte PNG signature.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the chunk lengths to IEND (chunk types and CRCs are not checked); the file
  // ends behind IEND's CRC, inside the window.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
