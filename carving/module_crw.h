#pragma once
// Canon CIFF raw files (CRW): a header, then the root heap, whose table pointer in
// the file's last four bytes ends the file.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleCrw : public FileModule {
 public:
  // Byte order, header length 26 and "HEAPCCDR".
  bool scan(const uint8_t* data, uint32_t available) override;
  // Searches for the end of the root heap from 500,000 bytes on, then for a later
  // one within 64 KiB of it (a heap table that happens to fit inside the image data
  // would end the file too early).
  bool analyze(dt::Reader& window, FoundFile& file) override;

  // Looks for a root heap end among the candidate ends (start, end]: four bytes that
  // point back at a heap table right before them, whose entries hold raw data and
  // lie before the table. Fills the record when it finds one.
  static bool findHeapEnd(dt::Reader& window, uint64_t start, uint64_t end, FoundFile& file, bool little);
};

}  // namespace cbr
