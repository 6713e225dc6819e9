/*
 * Recognises a DBX mail store by 20 fixed bytes at offset 8 and takes its length from a single
 * little-endian field. Nothing else is parsed, so the bounds on that field are the only check
 * after the signature.
 */
#include "carving/module_dbx.h"

#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint32_t kSignatureOffset = 8;
constexpr uint8_t kSignature[] = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0, 0x4F, 0xA3,
                                  0x09, 0xD4, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
constexpr uint64_t kSizeField = 124;
// The size field lies inside the header, so a smaller size cannot be a real store.
constexpr uint64_t kHeaderBytes = 128;

}  // namespace

bool FileModuleDbx::scan(const uint8_t* data, uint32_t available) {
  // The comparison reads up to byte 28, 8 + 20.
  return available >= kSignatureOffset + sizeof kSignature &&
         std::memcmp(data + kSignatureOffset, kSignature, sizeof kSignature) == 0;
}

bool FileModuleDbx::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t field[4];
  if (!window.read(kSizeField, field, sizeof field)) return false;
  const uint64_t size = readLittleEndian32(field, 0);
  // Checked before the record is touched, so a rejected store leaves it unchanged.
  if (size < kHeaderBytes || size > window.size()) return false;
  file.reset();
  file.setSize(size);
  file.setType("dbx");
  return true;
}

}  // namespace cbr
