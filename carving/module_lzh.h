#pragma once
// LZH (LHa) archives: headers of levels 0, 1 and 2, each followed by its packed data.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

// Bytes of a header that the test below looks at.
constexpr uint32_t kLzhTestBytes = 24;

// True when the first kLzhTestBytes bytes look like an LZH header: a known method
// id and a size, attribute or OS id that fits the header's level.
bool isLzhHeader(const uint8_t* header);
// The OS ids that level-2 headers carry.
bool isLzhOsId(uint8_t id);

class FileModuleLzh : public FileModule {
 public:
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks whole headers and their data inside the window; the archive's closing
  // zero byte is counted when the window holds one more byte.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
