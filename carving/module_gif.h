#pragma once
// GIF files (87a and 89a): the screen descriptor, then images and extensions up to
// the trailer byte.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleGif : public FileModule {
 public:
  // "GIF87a" or "GIF89a".
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks colour tables, image descriptors, extensions and their sub-blocks to the
  // trailer; an unknown block or extension rejects the file.
  bool analyze(dt::Reader& window, FoundFile& file) override;

  // Moves pos, which stands on a sub-block's size byte, behind the empty sub-block
  // that ends the chain. False when a read fails.
  static bool skipSubBlocks(dt::Reader& window, uint64_t& pos);
  // Moves pos, which stands on an image separator, behind the image: descriptor,
  // local colour table and data. False when a read fails.
  static bool skipImage(dt::Reader& window, uint64_t& pos);
};

}  // namespace cbr
