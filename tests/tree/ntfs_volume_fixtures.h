#pragma once
// NTFS volumes made by mkntfs and filled through an ntfs-3g mount, for the tests that
// read a whole volume through the NTFS tree: nested folders, a folder with an index
// of several blocks, a compressed folder, a sparse file beyond 4 GiB, a fragmented
// file with an attribute list and deleted files. Beside them: what sleuthkit says
// about such a volume (fls, icat, istat -r), the same facts read from a built tree,
// and small tools to patch single fields of records in a copy of the image.
#include "fat_tree_fixtures.h"

#include "foundation/byte_order.h"
#include "scan/ntfs_runlist.h"
#include "tree/recoverer.h"
#include "tree/tree_map.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ntfs_volume_fixtures {

using disk_fixtures::number;
using disk_fixtures::q;

// Paths of the sample content.
constexpr const char* kSparsePath = "sparse.bin";  // in the root: also its name
constexpr const char* kFragmentedPath = "frag/pieces.bin";
constexpr const char* kFewClustersPath = "docs/inner/few.bin";
constexpr const char* kFewClustersFolder = "docs/inner";
constexpr const char* kTopFilePath = "top.bin";
inline const std::vector<std::string> kPackedPaths = {"packed/lines.txt", "packed/random.bin", "packed/mixed.bin"};
constexpr uint64_t kSparseSize = (uint64_t(4) << 30) + (uint64_t(2) << 20);
constexpr uint64_t kBeyondFourGiB = (uint64_t(4) << 30) + 12345;  // where "beyond four GiB\n" repeats
constexpr uint64_t kVolumeBytes = uint64_t(96) << 20;

// Writes the sample content into the mounted volume, then copies what the mount
// shows (all but the sparse file) into the copy folder. Deleted files are written,
// synced and removed last, so nothing overwrites their data.
// The sparse file gets a piece every 48 MiB: sleuthkit refuses a hole longer than
// the volume.
inline const char* fillScript() {
  return R"PY(
import os, random, shutil, sys
m, copy, c = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = random.Random(c)
def put(path, data):
    with open(os.path.join(m, path), 'wb') as f: f.write(data)
os.makedirs(m + '/docs/inner/deep')
put('docs/readme.txt', b'small resident text\n')
put('docs/inner/few.bin', r.randbytes(3 * c + 100))
put('docs/inner/deep/big.bin', r.randbytes(3 * 1024 * 1024 + 17))
put('docs/inner/deep/note.txt', b'deep note\n' * 3)
put('top.bin', r.randbytes(5000))
os.mkdir(m + '/many')
for i in range(170): put('many/entry number %03d.txt' % i, b'entry %d\n' % i)
os.mkdir(m + '/packed')
try:
    os.setxattr(m + '/packed', 'system.ntfs_attrib_be', bytes.fromhex('00000800'))
except OSError:
    pass  # no compression with clusters above 4 KiB
put('packed/lines.txt', b''.join(b'line %d of a compressible file\n' % i for i in range(20000)))
put('packed/random.bin', r.randbytes(150000))
put('packed/mixed.bin', b'abc' * 30000 + r.randbytes(40000) + b'tail' * 5000)
os.mkdir(m + '/frag')
step = max(2 * c, 32768)
f = os.open(m + '/frag/pieces.bin', os.O_WRONLY | os.O_CREAT)
for k in range(300): os.pwrite(f, r.randbytes(c), k * step)
os.close(f)
with open(m + '/sparse.bin', 'wb') as f:
    for k, at in enumerate(range(0, 4 << 30, 48 << 20)):
        f.seek(at + 1000 * k); f.write(b'piece %d of the sparse file\n' % k * 50)
    f.seek((4 << 30) + 12345); f.write(b'beyond four GiB\n' * 500)
    f.truncate((4 << 30) + (2 << 20))
os.mkdir(m + '/trash')
put('gone.bin', r.randbytes(20000))
put('trash/gone inside.bin', r.randbytes(50000))
put('trash/gone small.txt', b'tiny deleted\n')
put('trash/kept.txt', b'kept\n')
os.sync()
for p in ('gone.bin', 'trash/gone inside.bin', 'trash/gone small.txt'): os.remove(m + '/' + p)
shutil.copytree(m, copy, ignore=lambda d, names: ['sparse.bin'] if d == m else [])
)PY";
}

struct NtfsVolume {
  std::unique_ptr<TempDir> dir;
  std::string image;  // the volume, no partition table
  std::string copy;   // what the mount showed before unmounting, without the sparse file
  uint32_t clusterBytes = 0;
  bool ready = false;
};

// Makes the volume (sparse image, mkntfs -Q) and fills it through ntfs-3g; the mount
// is always unmounted. False, with the tools' output added to the test's failures,
// when a step fails.
inline bool buildNtfsVolume(NtfsVolume& volume, uint32_t clusterBytes) {
  volume.dir.reset(new TempDir("quarvik-ntfs-set"));
  volume.clusterBytes = clusterBytes;
  volume.image = volume.dir->file("ntfs.img");
  volume.copy = volume.dir->file("copy");
  const std::string mount = volume.dir->file("mnt");
  const std::string script = volume.dir->file("fill.py");
  {
    std::ofstream out(script);
    out << fillScript();
  }
  volume.ready = disk_fixtures::runTools(
      "truncate -s " + number(kVolumeBytes) + " " + q(volume.image) + "\nmkntfs -F -Q -q -s 512 -c " +
      number(clusterBytes) + " " + q(volume.image) + " >/dev/null 2>&1\nmkdir " + q(mount) + "\nntfs-3g " +
      q(volume.image) + " " + q(mount) + "\nstatus=0\npython3 " + q(script) + " " + q(mount) + " " +
      q(volume.copy) + " " + number(clusterBytes) + " || status=$?\nfusermount -u " + q(mount) + " || umount " +
      q(mount) + "\nexit $status");
  return volume.ready;
}

// ---- Listings ----

// Path to record number, live and deleted apart.
struct Listing {
  std::map<std::string, uint64_t> live;
  std::map<std::string, uint64_t> deleted;
};

inline bool isSystemPath(const std::string& path) {
  return path.empty() || path[0] == '$' || path == "." || path.find("/$") != std::string::npos;
}

// fls -r -p for live entries, fls -r -p -d for deleted ones, without the metadata files
// and the orphan folder.
inline Listing flsListing(const std::string& image) {
  Listing out;
  for (const fat_tree_fixtures::FlsRow& row : fat_tree_fixtures::readFls(image, 0, false)) {
    if (!row.deleted && row.path.compare(0, 12, "$OrphanFiles") != 0) out.live[row.path] = row.inode;
  }
  for (const fat_tree_fixtures::FlsRow& row : fat_tree_fixtures::readFls(image, 0, true)) {
    if (row.path.compare(0, 12, "$OrphanFiles") != 0) out.deleted[row.path] = row.inode;
  }
  return out;
}

// The same from a built tree. Entries the root does not list gather in "Found"; they
// count at the root, where sleuthkit shows them.
inline Listing treeListing(const std::vector<fat_tree_fixtures::TreeEntry>& entries) {
  Listing out;
  const std::string foundPrefix = "Found/";
  for (const fat_tree_fixtures::TreeEntry& entry : entries) {
    if (entry.element.address() == tree::kFoundNodeAddress) continue;
    std::string path = entry.path;
    if (entry.node == tree::kFoundNodeAddress && path.compare(0, foundPrefix.size(), foundPrefix) == 0) {
      path = path.substr(foundPrefix.size());
    }
    if (isSystemPath(path)) continue;
    (entry.element.hasFlag(tree::DELETED) ? out.deleted : out.live)[path] = entry.element.address();
  }
  return out;
}

// The entries in which two listings differ, for failure messages.
inline std::string listingDifference(const std::map<std::string, uint64_t>& got,
                                     const std::map<std::string, uint64_t>& expected) {
  std::ostringstream out;
  for (const auto& entry : got) {
    const auto it = expected.find(entry.first);
    if (it == expected.end()) {
      out << "  extra: " << entry.first << " -> " << entry.second << '\n';
    } else if (it->second != entry.second) {
      out << "  moved: " << entry.first << " -> " << entry.second << " instead of " << it->second << '\n';
    }
  }
  for (const auto& entry : expected) {
    if (got.count(entry.first) == 0) out << "  missing: " << entry.first << " -> " << entry.second << '\n';
  }
  return out.str();
}

inline const fat_tree_fixtures::TreeEntry* findEntry(const std::vector<fat_tree_fixtures::TreeEntry>& entries,
                                                     const std::string& path) {
  for (const fat_tree_fixtures::TreeEntry& entry : entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

// md5 of icat's output for each record number, one icat at a time in one shell.
inline std::map<uint64_t, std::string> icatMd5s(const std::string& image, const std::vector<uint64_t>& records) {
  std::string script = "for i in";
  for (uint64_t record : records) script += " " + number(record);
  script += "; do printf '%s ' $i; icat " + q(image) + " $i | md5sum; done";
  std::map<uint64_t, std::string> out;
  std::istringstream lines(runChecked("bash -c " + q(script)));
  uint64_t record;
  std::string md5, dash;
  while (lines >> record >> md5 >> dash) out[record] = md5;
  return out;
}

// ---- A digest of a long stream that is mostly zeros ----

constexpr uint32_t kDigestBlock = 1 << 20;

// "offset md5" for every 1 MiB block of the stream that is not all zeros, then
// "size N": a fingerprint of a file beyond 4 GiB that is cheap to take twice.
inline std::string icatSparseDigest(const std::string& image, uint64_t inode) {
  const std::string script =
      "import hashlib, subprocess, sys\n"
      "p = subprocess.Popen(['icat', sys.argv[1], sys.argv[2]], stdout=subprocess.PIPE)\n"
      "zero = bytes(" + number(kDigestBlock) + ")\nn = 0\n"
      "while True:\n"
      "    b = p.stdout.read(len(zero))\n"
      "    if not b: break\n"
      "    if b != zero[:len(b)]: print(n, hashlib.md5(b).hexdigest())\n"
      "    n += len(b)\n"
      "print('size', n)\n"
      "sys.exit(p.wait())\n";
  return runChecked("python3 -c " + q(script) + " " + q(image) + " " + number(inode));
}

// The same digest of a file, reading only the blocks that hold data (SEEK_DATA):
// a 4 GiB file of holes is not read through.
inline std::string fileSparseDigest(const std::string& path) {
  const std::string script =
      "import hashlib, os, sys\n"
      "block = " + number(kDigestBlock) + "\n"
      "fd = os.open(sys.argv[1], os.O_RDONLY)\nsize = os.fstat(fd).st_size\nblocks = set()\nat = 0\n"
      "while at < size:\n"
      "    try: start = os.lseek(fd, at, os.SEEK_DATA)\n"
      "    except OSError: break\n"
      "    end = os.lseek(fd, start, os.SEEK_HOLE)\n"
      "    blocks.update(range(start // block, (end - 1) // block + 1))\n"
      "    at = end\n"
      "for k in sorted(blocks):\n"
      "    b = os.pread(fd, block, k * block)\n"
      "    if b.count(0) != len(b): print(k * block, hashlib.md5(b).hexdigest())\n"
      "print('size', size)\n";
  return runChecked("python3 -c " + q(script) + " " + q(path));
}

// Takes the same digest of what a tree recovers.
class SparseDigestRecoverer : public tree::Recoverer {
 public:
  SparseDigestRecoverer() : block_(kDigestBlock, 0), zero_(kDigestBlock, 0) {}

  void beginFile(const tree::FileInfo& info, const std::vector<std::string>&) override {
    ++begun;
    announced = info.size();
    digest_.str("");
    filled_ = 0;
    offset_ = 0;
  }
  void write(const void* data, uint32_t length) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (length != 0) {
      const uint32_t n = std::min<uint32_t>(length, kDigestBlock - filled_);
      std::memcpy(block_.data() + filled_, bytes, n);
      filled_ += n;
      bytes += n;
      length -= n;
      if (filled_ == kDigestBlock) flush();
    }
  }
  // Zeros handed over as a run are counted apart; whole blocks of them print nothing.
  void writeZeros(uint64_t length) override {
    zeroRunBytes += length;
    while (length != 0 && filled_ != 0) {
      const uint32_t n = uint32_t(std::min<uint64_t>(length, kDigestBlock - filled_));
      std::memset(block_.data() + filled_, 0, n);
      filled_ += n;
      length -= n;
      if (filled_ == kDigestBlock) flush();
    }
    if (length == 0) return;
    offset_ += length / kDigestBlock * kDigestBlock;
    filled_ = uint32_t(length % kDigestBlock);
    std::memset(block_.data(), 0, filled_);
  }
  void endFile() override {
    flush();
    digest_ << "size " << offset_ << '\n';
    ++ended;
  }
  std::string digest() const { return digest_.str(); }

  int begun = 0;
  int ended = 0;
  uint64_t announced = 0;
  uint64_t zeroRunBytes = 0;

 private:
  void flush() {
    if (filled_ == 0) return;
    if (std::memcmp(block_.data(), zero_.data(), filled_) != 0) {
      gchar* md5 = g_compute_checksum_for_data(G_CHECKSUM_MD5, block_.data(), filled_);
      digest_ << offset_ << ' ' << md5 << '\n';
      g_free(md5);
    }
    offset_ += filled_;
    filled_ = 0;
  }

  std::vector<uint8_t> block_;
  std::vector<uint8_t> zero_;
  uint32_t filled_ = 0;
  uint64_t offset_ = 0;
  std::ostringstream digest_;
};

// ---- istat -r ----

// One run as sleuthkit prints it: a cluster range, or a hole (lcn all ones).
struct Run {
  uint64_t lcn;
  uint64_t clusters;
  bool operator==(const Run& other) const { return lcn == other.lcn && clusters == other.clusters; }
};
constexpr uint64_t kHole = ~uint64_t(0);

inline std::ostream& operator<<(std::ostream& out, const Run& run) {
  if (run.lcn == kHole) return out << "hole x" << run.clusters;
  return out << run.lcn << " x" << run.clusters;
}

// Appends a run, joined to the last one when it continues it.
inline void appendRun(std::vector<Run>& runs, uint64_t lcn, uint64_t clusters) {
  if (clusters == 0) return;
  if (!runs.empty()) {
    Run& last = runs.back();
    if ((lcn == kHole && last.lcn == kHole) || (lcn != kHole && last.lcn != kHole && last.lcn + last.clusters == lcn)) {
      last.clusters += clusters;
      return;
    }
  }
  runs.push_back({lcn, clusters});
}

// The unnamed $DATA as `istat -r` shows it: size, attribute flags text and runs.
struct IstatData {
  uint64_t size = 0;
  std::string kind;  // "Non-Resident", "Non-Resident, Sparse", "Non-Resident, Compressed", "Resident"
  std::vector<Run> runs;
  bool attributeList = false;
};

inline IstatData istatData(const std::string& image, uint64_t inode) {
  IstatData out;
  std::istringstream lines(runChecked("istat -r " + q(image) + " " + number(inode)));
  static const std::regex header(R"(^Type: (\$\w+) \((\d+)-\d+\)\s+Name: (\S+)\s+(.*?)\s+size: (\d+))");
  static const std::regex run(R"(^\s*Starting address: (X|\d+), length: (\d+))");
  bool inData = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, header)) {
      if (match[1] == "$ATTRIBUTE_LIST") out.attributeList = true;
      inData = match[1] == "$DATA" && match[3] == "N/A";
      if (inData) {
        out.kind = match[4];
        out.size = std::stoull(match[5]);
      }
    } else if (inData && std::regex_search(line, match, run)) {
      appendRun(out.runs, match[1] == "X" ? kHole : std::stoull(match[1]), std::stoull(match[2]));
    }
  }
  return out;
}

// The runlist in the same form: a compression unit becomes its stored clusters
// followed by the hole that completes it to 16 clusters.
inline std::vector<Run> runsOf(const Runlist& runlist) {
  std::vector<Run> runs;
  uint64_t storedInUnit = 0;
  for (const RunlistExtent& e : runlist) {
    if (e.isSparse()) {
      appendRun(runs, kHole, e.clusters);
    } else if (e.isCompressedPiece()) {
      appendRun(runs, e.lcn, e.clustersOnDisk);
      storedInUnit += e.clustersOnDisk;
      if (e.clusters != 0) {
        appendRun(runs, kHole, e.clusters > storedInUnit ? e.clusters - storedInUnit : 0);
        storedInUnit = 0;
      }
    } else {
      appendRun(runs, e.lcn, e.clusters);
    }
  }
  return runs;
}

// The first `clusters` clusters of the runs: sleuthkit lists runs only as far as the
// data size reaches, while the last compression unit may be allocated further.
inline std::vector<Run> cutRuns(const std::vector<Run>& runs, uint64_t clusters) {
  std::vector<Run> out;
  for (Run run : runs) {
    if (clusters == 0) break;
    if (run.clusters > clusters) run.clusters = clusters;
    clusters -= run.clusters;
    out.push_back(run);
  }
  return out;
}

// ---- Patching a copy of the image ----

inline std::vector<uint8_t> readImage(const std::string& image, uint64_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
  EXPECT_TRUE(in) << image << " at " << offset;
  return bytes;
}

inline void writeImage(const std::string& image, uint64_t offset, const void* data, size_t length) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(std::streamoff(offset));
  out.write(static_cast<const char*>(data), std::streamsize(length));
  EXPECT_TRUE(out) << image << " at " << offset;
}

inline void writeImage64(const std::string& image, uint64_t offset, uint64_t value) {
  uint8_t bytes[8];
  writeLittleEndian64(bytes, 0, value);
  writeImage(image, offset, bytes, 8);
}

// The offset inside the record (as stored on disk) of the first attribute of the
// type, unnamed when unnamed is set; 0 when there is none.
inline uint32_t findAttribute(const std::vector<uint8_t>& record, uint32_t type, bool unnamed = true) {
  uint32_t at = readLittleEndian16(record.data(), 0x14);
  while (at + 16 <= record.size()) {
    const uint32_t found = readLittleEndian32(record.data(), at);
    const uint32_t length = readLittleEndian32(record.data(), at + 4);
    if (found == 0xFFFFFFFF || length < 16 || length > record.size() - at) return 0;
    if (found == type && (!unnamed || record[at + 9] == 0)) return at;
    at += length;
  }
  return 0;
}

// Where the UTF-16 name starts inside the bytes (ASCII names only); npos when absent.
inline size_t findUtf16(const std::vector<uint8_t>& bytes, const std::string& name) {
  std::string wide;
  for (char ch : name) {
    wide += ch;
    wide += '\0';
  }
  const std::string haystack(bytes.begin(), bytes.end());
  return haystack.find(wide);
}

// Offsets inside a $FILE_NAME value (the key of an index entry too).
constexpr uint32_t kFileNameParent = 0x00;
constexpr uint32_t kFileNameRealSize = 0x30;
constexpr uint32_t kFileNameName = 0x42;
// An index entry's file reference lies this far before its key.
constexpr uint32_t kIndexEntryKey = 0x10;
// Offsets inside a non-resident attribute header.
constexpr uint32_t kRealSize = 0x30;
constexpr uint32_t kInitializedSize = 0x38;
// The record's own number in a FILE record header (32 bits).
constexpr uint32_t kRecordNumber = 0x2C;


}  // namespace ntfs_volume_fixtures
