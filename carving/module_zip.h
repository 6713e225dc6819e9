#pragma once
// ZIP archives: local headers with their data, then the central directory up to the
// end-of-central-directory record.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleZip : public FileModule {
 public:
  // "PK" 03 04, a local file header.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the records to the end-of-central-directory record, the only place where
  // the archive is accepted. Its comment is counted without being read, so the size
  // may run past the window.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
