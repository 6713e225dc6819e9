#pragma once
// Sigma X3F raw files: the directory section ends the file.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleX3F : public FileModule {
 public:
  // "FOVb".
  bool scan(const uint8_t* data, uint32_t available) override;
  // Searches for the directory section ("SECd") whose position the file's last four
  // bytes repeat; the file ends behind its entries and that pointer.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
