/*
 * Recognizes an LZH archive by its first header and measures it by stepping from header to header.
 * The same header test serves the scan and each step of the walk. The first position that fails
 * it, or an entry that overruns the window, ends the archive behind the last whole entry; without
 * one whole entry the candidate is refused.
 */
#include "carving/module_lzh.h"

#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {

// strchr also finds the string's terminating zero, so id 0 has to be ruled out first.
bool isLzhOsId(uint8_t id) { return id != 0 && std::strchr("239CFHKMRUm", id) != nullptr; }

bool isLzhHeader(const uint8_t* header) {
  if (header[2] != '-' || header[3] != 'l' || header[6] != '-') return false;
  const uint8_t kind = header[4];
  const uint8_t method = header[5];
  const bool knownMethod = (kind == 'h' && ((method >= '0' && method <= '7') || method == 'd')) ||
                           (kind == 'z' && method != 's' && method != '4');
  if (!knownMethod) return false;
  switch (header[20]) {
    case 0:
      return header[0] != uint8_t(header[21] + 24);
    case 1:
      return header[0] != uint8_t(header[21] + 27) && header[19] == 0x20;
    case 2:
      return readLittleEndian16(header, 0) > 25 && isLzhOsId(header[23]);
    default:
      return false;
  }
}

bool FileModuleLzh::scan(const uint8_t* data, uint32_t available) {
  return available >= kLzhTestBytes && isLzhHeader(data);
}

bool FileModuleLzh::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  uint64_t pos = 0;
  // Every header moves pos on by at least 2 bytes and the walk stays inside the
  // window, so it ends.
  while (size >= kLzhTestBytes && pos <= size - kLzhTestBytes) {
    uint8_t header[kLzhTestBytes];
    if (!window.read(pos, header, sizeof header)) return false;
    if (!isLzhHeader(header)) break;
    // Levels 0 and 1 store one length byte that leaves out itself and the checksum byte, so 0x20
    // means 34 bytes. Level 2 stores the whole length in 16 bits.
    const uint64_t headerLength = header[20] == 2 ? readLittleEndian16(header, 0) : uint64_t(header[0]) + 2;
    const uint64_t length = headerLength + readLittleEndian32(header, 7);
    if (length > size - pos) break;
    pos += length;
  }
  if (pos == 0) return false;
  // The zero byte that closes the archive, when the window holds it.
  if (pos < size) ++pos;
  file.reset();
  file.setSize(pos);
  file.setType("lzh");
  return true;
}

}  // namespace cbr
