/*
 * Hashes data and checks Ed25519 signatures through OpenSSL. A Sha256 object takes bytes through
 * add and yields its digest once through hex; signedUpdateText joins that digest to a version, and
 * UpdateKey::verify checks a signature over the joined text. A key must be loaded first, or verify
 * returns false.
 */
#include "app/update_signature.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string openSslError() {
  // Takes the earliest queued error, then drops the rest so that they cannot turn up in a later
  // message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::string signedUpdateText(const std::string& version, const std::string& sha256Hex) {
  return version + "\n" + sha256Hex + "\n";
}

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (context_) EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void Sha256::add(const void* data, size_t size) {
  if (context_) EVP_DigestUpdate(context_.get(), data, size);
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty string, never a partial digest, reports a missing context or a failed final step.
  if (!context_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string result;
  for (unsigned int index = 0; index < length; ++index) {
    // High half first: byte 0xA7 gives "a" (10), then "7".
    result += kDigits[digest[index] >> 4];
    result += kDigits[digest[index] & 15];
  }
  return result;
}

bool UpdateKey::load(const std::string& path, std::string& error) {
  // Dropping the old key first means a failed load leaves none, so loaded() and verify() both
  // return false.
  key_.reset();
  FILE* file = std::fopen(path.c_str(), "re");
  if (!file) {
    error = "cannot read the public key " + path + ": " + g_strerror(errno);
    return false;
  }
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!key) {
    error = "no public key in " + path + ": " + openSslError();
    return false;
  }
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    error = "the public key in " + path + " is not an Ed25519 key";
    return false;
  }
  // Ownership passes to key_ only after the type check; the rejecting branch above frees the key
  // itself.
  key_.reset(key);
  return true;
}

bool UpdateKey::verify(const std::string& text, const std::string& signature) const {
  if (!key_ || signature.size() != kUpdateSignatureBytes) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) return false;
  // Ed25519 hashes the message itself: no digest is named.
  const bool valid =
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  // A rejected signature can leave entries in the thread's error queue, which openSslError would
  // otherwise report for a later failure.
  ERR_clear_error();
  return valid;
}
