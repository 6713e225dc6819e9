/*
 * Writes the installer into a temporary folder and hashes it on the way. The order is create(),
 * write() for each piece, then finish(), which alone makes the digest available. folder_, created_
 * and fd_ record how far this got, so discard() can undo just that much after a failure at any
 * step.
 */
#include "app/update_download.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/new_file.h"
#include "platform/fd_io.h"

UpdateDownload::~UpdateDownload() {
  if (!kept_) discard();
}

bool UpdateDownload::create(const std::string& fileName,
                            const std::function<void(const std::string& folder)>& folderMade, std::string& error) {
  GError* failure = nullptr;
  gchar* folder = g_dir_make_tmp("quarvik-update-XXXXXX", &failure);
  if (!folder) {
    error = std::string("cannot make a temporary folder: ") + failure->message;
    g_error_free(failure);
    return false;
  }
  folder_ = folder;
  g_free(folder);
  if (folderMade) folderMade(folder_);
  path_ = folder_ + "/" + fileName;
  fd_ = createNewFile(path_);
  if (fd_ < 0) {
    error = "cannot create " + path_ + ": " + g_strerror(errno);
    return false;
  }
  // Set only after the file was really made, so discard() does not unlink something that already
  // had this name.
  created_ = true;
  return true;
}

bool UpdateDownload::write(const char* data, size_t size, std::string& error) {
  if (fd_ < 0 || !platform::writeAll(fd_, data, size)) {
    error = "cannot write " + path_ + ": " + g_strerror(fd_ < 0 ? EBADF : errno);
    return false;
  }
  // Summed and counted after the write succeeded, so both cover only bytes that were handed to the
  // file.
  sum_.add(data, size);
  written_ += size;
  return true;
}

bool UpdateDownload::finish(std::string& error) {
  if (fd_ < 0) {
    error = "cannot write " + path_ + ": " + g_strerror(EBADF);
    return false;
  }
  const bool synced = fsync(fd_) == 0;
  int code = synced ? 0 : errno;
  // close() runs even after a failed sync, but the first error is the one reported.
  if (close(fd_) != 0 && synced) code = errno;
  fd_ = -1;
  if (code != 0) {
    error = "cannot write " + path_ + ": " + g_strerror(code);
    return false;
  }
  digest_ = sum_.hex();
  return true;
}

void UpdateDownload::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (created_) g_unlink(path_.c_str());
  created_ = false;
  // Only an empty folder goes: whatever else is there was not put there by us.
  if (!folder_.empty()) g_rmdir(folder_.c_str());
  folder_.clear();
}
