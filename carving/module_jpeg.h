#pragma once
// JPEG files, and multi-picture files (several JPEG frames after one another, indexed
// by the Multi-Picture Format segment of the first) of type "mpo".
#include "carving/file_module.h"

#include <cstdint>
#include <vector>

namespace cbr {

class FileModuleJpeg : public FileModule {
 public:
  // Start of image followed by the FF of the next marker.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the marker segments and the entropy-coded data to the end of image, or
  // stops early at a usable multi-picture index, which tells where its last picture
  // ends. The size never runs past the window.
  bool analyze(dt::Reader& window, FoundFile& file) override;

  // What a multi-picture index says about the file that carries it.
  struct MpfEnd {
    uint64_t end = 0;         // where the last picture it lists ends
    bool multiFrame = false;  // it lists multi-frame pictures (stereo, panorama,
                              // multi-angle), not only large previews of one picture
  };

  // Reads the APP2 payload of `length` bytes at `payload` as a multi-picture index.
  // False when it is none, is broken, lists no further picture, or puts the last
  // picture's end inside the segment itself or beyond the window.
  static bool readMpfEnd(dt::Reader& window, uint64_t payload, int64_t length, MpfEnd& result);

 private:
  // Where the marker search reads; kept, so that a scan allocates it once.
  std::vector<uint8_t> scratch_;
};

}  // namespace cbr
