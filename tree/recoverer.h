#pragma once
// The sink every tree copies a file's data into: the tree reads the file from the
// source and hands it over piece by piece; a sink decides where the bytes go.
//
// Calling order for one file: beginFile once, then write and writeZeros with the
// file's data in order (size bytes in all, pieces of any length, unreadable pieces
// already replaced by the fill text of devices/unreadable_fill.h), then endFile. An
// exception from the sink ends the file at once: endFile is not called and the
// exception reaches the caller.
//
// A sink may make the files it wrote durable later, several at a time, so that they
// share one journal commit: a file whose endFile returned is then unsettled until
// settleOldest says whether it reached the disk. Its user reports a file as whole
// only after that.
#include "devices/unreadable_fill.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tree {

// What a sink is told about the file it is about to receive.
class FileInfo {
 public:
  static constexpr uint32_t kNoTime = 0xFFFFFFFF;

  // name: the tree entry's name in UTF-8; size in bytes; time in seconds since
  // 1 January 1970, kNoTime when the file has none.
  FileInfo(std::string name, uint64_t size, uint32_t time)
      : name_(std::move(name)), size_(size), time_(time) {}

  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }
  uint32_t time() const { return time_; }

 private:
  std::string name_;
  uint64_t size_;
  uint32_t time_;
};

class Recoverer {
 public:
  // The one failure a sink reports that the recover walk may step over. The message
  // is a translated text for the user that names the path concerned and its cause.
  // error: the system's error number behind it, 0 when there is none; fileLeft:
  // part of the file stays on the destination, else nothing of it does (it was never
  // made, or it was removed because the destination could not take it whole).
  class Exception : public std::runtime_error {
   public:
    explicit Exception(const std::string& message, int error = 0, bool fileLeft = false)
        : std::runtime_error(message), error_(error), fileLeft_(fileLeft) {}
    int error() const { return error_; }
    bool fileLeft() const { return fileLeft_; }

   private:
    int error_;
    bool fileLeft_;
  };

  Recoverer() = default;
  Recoverer(const Recoverer&) = delete;
  Recoverer& operator=(const Recoverer&) = delete;
  virtual ~Recoverer();

  // A directory is entered; parentPath is the path of its parent, one name a level.
  // Sinks that make folders only when a file needs one leave this alone.
  virtual void enterDirectory(const std::string& name, const std::vector<std::string>& parentPath);
  // A file begins; directoryPath is the path of the folder it lies in.
  virtual void beginFile(const FileInfo& info, const std::vector<std::string>& directoryPath) = 0;
  virtual void write(const void* data, uint32_t length) = 0;
  // length bytes of zeros that the source does not store (a sparse run, the part of
  // a file beyond its written data). A run may be far longer than any disk: a sink
  // that writes files leaves a hole instead of writing it. This one hands zeros to
  // write() piece by piece.
  virtual void writeZeros(uint64_t length);
  virtual void endFile() = 0;

  // How many files whose endFile returned are not yet known to be on disk, or known
  // not to be. A sink that finishes each file in endFile has none.
  virtual size_t unsettledFiles() const;
  // Whether the sink wants its oldest unsettled file settled now: its sync returned
  // already, or the sink holds as many files as it will.
  virtual bool wantsSettling() const;
  // Returns once the oldest unsettled file is on disk; throws Exception when it
  // could not be put there, which is then that file's failure. Either way the file
  // is settled.
  virtual void settleOldest();

  // The folders the sink made so far below its root (not the root itself).
  virtual uint64_t madeFolderCount() const;

  // The output files closed so far, relative to the sink's root, in the order they
  // were closed; every part of a split file is one entry. A file the sink removed
  // again is no longer listed.
  std::vector<std::string>& createdFiles() { return createdFiles_; }
  // How many additional parts the current (or last) file was split into; 0: one part.
  int partCount() const { return partCount_; }

 protected:
  std::vector<std::string> createdFiles_;
  int partCount_ = 0;
};

}  // namespace tree
