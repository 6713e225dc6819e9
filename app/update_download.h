#pragma once
// The installer's file: made new in a private folder of its own, written while
// it is fetched (on the worker thread) with its SHA-256 summed on the way, and
// removed with the folder unless it was verified and kept.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/update_http.h"
#include "app/update_signature.h"

class UpdateDownload : public HttpSink {
 public:
  UpdateDownload() = default;
  // Removes the file and the folder unless keep() was called.
  ~UpdateDownload() override;
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  // Makes the folder with g_dir_make_tmp and creates the file in it, never
  // following or replacing what is there. `folderMade` runs between the two
  // (tests plant things there). False with `error` saying why.
  bool create(const std::string& fileName, const std::function<void(const std::string& folder)>& folderMade,
              std::string& error);
  bool write(const char* data, size_t size, std::string& error) override;
  // Syncs and closes the file; an error of either is the file's.
  bool finish(std::string& error);
  // Closes and removes the file and the folder (only what was made here).
  void discard();
  // The file stays for the installer to run from.
  void keep() { kept_ = true; }

  const std::string& path() const { return path_; }
  // Bytes written so far; read by the GUI thread while the worker writes.
  uint64_t written() const { return written_.load(); }
  // The digest of the whole file, once finish() has succeeded.
  const std::string& sha256Hex() const { return digest_; }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
  std::atomic<uint64_t> written_{0};
  Sha256 sum_;
  std::string digest_;
};
