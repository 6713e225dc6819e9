#pragma once
// MPEG transport streams in 192-byte packets (a 4-byte time stamp before each
// 188-byte packet), as camcorders and Blu-ray discs write them.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleMts : public FileModule {
 public:
  // Behind the time stamp, the first packet of a program association table (47 40
  // 00 10) or of a service description table (47 40 11 10), the table some muxers
  // send first.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Packets run while their sync byte is there; a run of null packets ends the
  // stream behind it. Streams of 65,535 bytes or less are rejected.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
