#include "tree/destination_sync.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace tree {

namespace {

// File systems whose syncfs is no proof that each file's data reached the disk.
constexpr unsigned long kUntrustedSyncfs[] = {
    0x65735546,  // FUSE
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x6B414653,  // AFS
    0x5346414F,  // OpenAFS
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x564C,      // NCP
    0x786F4256,  // VirtualBox shared folders
};

}  // namespace

int fsyncFile(int fd, const std::string&) { return fsync(fd) == 0 ? 0 : errno; }

int syncFileSystem(int fd) { return syncfs(fd) == 0 ? 0 : errno; }

bool syncfsReportsWriteErrors(long fileSystemType) {
  // f_type is a signed long whose magic numbers may have the top bit set.
  const unsigned long type = static_cast<unsigned long>(fileSystemType) & 0xFFFFFFFFul;
  return std::none_of(std::begin(kUntrustedSyncfs), std::end(kUntrustedSyncfs),
                      [type](unsigned long magic) { return magic == type; });
}

bool syncfsReportsWriteErrorsFor(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  return syncfsReportsWriteErrors(static_cast<long>(info.f_type));
}

}  // namespace tree
