#pragma once
// Advanced Systems Format (Windows Media audio and video): the header object's
// file properties give the size, its stream properties the kind.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleAsf : public FileModule {
 public:
  // The first 12 bytes of the header object's GUID.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the objects of the header: "wmv" with a video stream, else "wma" with an
  // audio stream; the size from the file properties, which must fit the window; the
  // title and creation time when the header holds them.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
