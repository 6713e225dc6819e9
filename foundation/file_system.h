#pragma once
// File-system access by UTF-8 path: thin wrappers over GLib, whole-file reads
// and writes, and temporary files removed later.
#include <cstdint>
#include <string>
#include <vector>

#include <glib/gstdio.h>

std::string buildFileName(const char* a, const char* b);
std::string pathDirName(const char* path);
std::string pathBaseName(const char* path);
// The path itself when it is a folder, else the closest folder above it that exists;
// empty when there is none.
std::string nearestExistingFolder(const std::string& path);
std::string tempDirectory();
bool fileExists(const char* path);
bool pathIsFree(const char* path);
int accessPath(const char* path, int mode);
int setFileTimes(const char* path, struct utimbuf* times);
int statPath(const char* path, GStatBuf* buffer);
int removeFile(const char* path);
int makeDirectories(const char* path, int mode);
int makeDirectory(const char* path, int mode);
int openPath(const char* path, int flags, int mode);

// On success `data` holds every byte of the file, zero bytes included.
bool readWholeFile(const char* path, std::string& data);
// The same for a file that comes from the user and may be anything: only a regular
// file of at most maxBytes is read, since a device or a pipe may never end.
bool readRegularFile(const char* path, uint64_t maxBytes, std::string& data);
// Replaces the file's whole content in one operation: the bytes go to a temporary
// file beside it, which reaches the disk before it is renamed over the path, so a
// failed write leaves the old file whole.
bool writeWholeFile(const char* path, const void* bytes, uint64_t length);

// Temporary files deleted when the list is destroyed.
class TmpFiles {
 public:
  TmpFiles() = default;
  ~TmpFiles();
  TmpFiles(const TmpFiles&) = delete;
  TmpFiles& operator=(const TmpFiles&) = delete;

  void add(const char* path);

 private:
  std::vector<std::string> paths_;
};
