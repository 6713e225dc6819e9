#pragma once
// ARJ archives: the main header, then file headers up to the end marker. Nothing is
// unpacked; the chain of headers gives the end, the main header the stored name and
// the time of the archive's last change.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleArj : public FileModule {
 public:
  // The header id 60 EA and file type 2 (a main header).
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the headers to the end marker; a walk cut short by a broken or unreadable
  // header ends the archive where that header begins. The size may run past the
  // window when the last compressed size points there.
  bool analyze(dt::Reader& window, FoundFile& file) override;

  // Moves pos, which stands on the first extended header's size, behind the empty
  // size that ends them. False when a read fails or a position would wrap.
  static bool skipExtendedHeaders(dt::Reader& window, uint64_t& pos);
  // Moves pos from header to header; true behind the end marker, false at the start
  // of a header that cannot be used. pos only ever moves forward.
  static bool walkHeaders(dt::Reader& window, uint64_t& pos);
};

}  // namespace cbr
