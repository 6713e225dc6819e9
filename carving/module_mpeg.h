#pragma once
// MPEG-1 and MPEG-2 video elementary streams and program streams: the stream runs
// from its first start code to its end code, or, without one, about as far as start
// codes keep coming.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleMpeg : public FileModule {
 public:
  // A sequence header (00 00 01 B3) or a pack header (00 00 01 BA).
  bool scan(const uint8_t* data, uint32_t available) override;
  // Looks for the end code: sequence end (B7) in a stream that begins with a
  // sequence header, program end (B9) otherwise. Without it the stream ends 1 MiB
  // behind the last start code (or at the window's end), and a candidate that comes
  // out shorter than 1 MiB is rejected.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
