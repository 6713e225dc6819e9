#pragma once
// The volume the NTFS fuzz targets read: a fixed virtual size that is zeros except for
// a few windows of bytes (the fuzz input itself, or a record the target builds), so no
// buffer is ever sized from the input and any cluster number the input names reads
// something; one sector may be made to fail.
#include "devices/driver.h"
#include "devices/reader.h"
#include "filesystems/ntfs/ntfs_drive.h"
#include "foundation/debug_log.h"
#include "foundation/pointers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ntfs_fuzz {

constexpr uint64_t kSectorSize = 512;

// The cluster sizes the targets choose from, in sectors.
inline uint64_t sectorsPerClusterChoice(uint8_t bits) { return uint64_t(1) << (bits & 3); }

class WindowReader : public dt::Reader {
 public:
  explicit WindowReader(uint64_t size) { setSize(size); }

  // The bytes must outlive the reader; a window outside the size is never read.
  void addWindow(uint64_t offset, const uint8_t* data, uint64_t length) {
    if (length != 0) windows_.push_back(Window{offset, data, length});
  }

  // Reads that touch this byte fail, as a bad sector does.
  void setFailingByte(uint64_t offset) { failingByte_ = offset; }

  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (offset > size() || length > size() - offset) return false;
    if (failingByte_ >= offset && failingByte_ - offset < length) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, length);
    for (const Window& w : windows_) {
      const uint64_t start = std::max(offset, w.offset);
      const uint64_t end = std::min(offset + length, w.offset + w.length);
      if (start < end) std::memcpy(out + (start - offset), w.data + (start - w.offset), end - start);
    }
    return true;
  }

 private:
  struct Window {
    uint64_t offset;
    const uint8_t* data;
    uint64_t length;
  };
  std::vector<Window> windows_;
  uint64_t failingByte_ = ~uint64_t(0);
};

// An NTFS volume of totalSectors sectors over the reader (which the driver owns).
struct Volume {
  Volume(WindowReader* reader, const NTFS_FS_PARAMS& params, UnreadableSectors* unreadable)
      : driver(new Driver(CountedPointer<dt::Reader>(reader), kSectorSize)), drive(driver, params, unreadable) {}
  CountedPointer<Driver> driver;
  NTFSDrive drive;
};

// The log lines of millions of runs would only fill memory.
inline void silenceDebugLog() { selectDebugStream("null"); }

}  // namespace ntfs_fuzz
