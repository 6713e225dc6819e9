#pragma once
// MXF files: a run of key-length-value triplets from the header partition pack to the
// random index pack.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleMxf : public FileModule {
 public:
  // The key prefix 06 0E 2B 34 of the SMPTE registry.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the triplets (lengths in the short form or the long forms of 1 to 8 bytes).
  // The file ends at the first position without a key, behind the random index pack,
  // or before a second header partition pack, where the next clip begins. The last
  // value is counted whole even where it runs past the window.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
