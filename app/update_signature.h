#pragma once
// The authenticity of a downloaded installer. The publisher signs, with an
// Ed25519 key, the text signedUpdateText(version, SHA-256 of the installer),
// and serves the 64-byte signature at the installer's address followed by
// ".sig". Signing the version as well keeps an old installer from being
// offered again as a new one. The public key, in PEM, ships with the program.
//
//   printf '%s\n%s\n' "$VERSION" "$(sha256sum setup.bin | cut -c1-64)" > text
//   openssl pkeyutl -sign -rawin -inkey key.pem -in text -out setup.bin.sig
#include <openssl/evp.h>

#include <memory>
#include <string>

// The signature file is this size; a longer answer is not one.
constexpr size_t kUpdateSignatureBytes = 64;

// The version, a line feed, the digest in lower-case hexadecimal, a line feed.
std::string signedUpdateText(const std::string& version, const std::string& sha256Hex);

// SHA-256 over bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  void add(const void* data, size_t size);
  // The digest of everything added, in lower-case hexadecimal; ends the sum.
  std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// An Ed25519 public key read from a PEM file.
class UpdateKey {
 public:
  // False, with `error` naming the file and why, when the file cannot be read
  // or holds no Ed25519 public key.
  bool load(const std::string& path, std::string& error);
  bool loaded() const { return key_ != nullptr; }
  // True only for a valid signature of the text by this key.
  bool verify(const std::string& text, const std::string& signature) const;

 private:
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_{nullptr, EVP_PKEY_free};
};
