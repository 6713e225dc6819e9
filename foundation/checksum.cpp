#include "foundation/checksum.h"

Checksum::~Checksum() {
  if (checksum_) g_checksum_free(checksum_);
}

bool Checksum::reset(int kind) {
  if (kind != 0) return false;
  if (checksum_) g_checksum_free(checksum_);
  checksum_ = g_checksum_new(G_CHECKSUM_MD5);
  return true;
}

void Checksum::update(const void* bytes, size_t length) {
  if (!checksum_ || !bytes) return;
  const guchar* data = static_cast<const guchar*>(bytes);
  // GLib takes a signed length; feed huge buffers in pieces.
  const size_t kMaxPiece = size_t(1) << 30;
  while (length > 0) {
    const size_t piece = length < kMaxPiece ? length : kMaxPiece;
    g_checksum_update(checksum_, data, static_cast<gssize>(piece));
    data += piece;
    length -= piece;
  }
}

std::string Checksum::hexDigest() const {
  if (!checksum_) return std::string();
  // Reading a GChecksum closes it, so the digest is taken from a copy.
  GChecksum* copy = g_checksum_copy(checksum_);
  std::string digest = g_checksum_get_string(copy);
  g_checksum_free(copy);
  return digest;
}
