// The NTFS reader's two inner loops: FILE records parsed per second (the file parser
// loading every record of the $MFT and building its data descriptor) and LZNT1
// decoding in MB/s of decoded data, over the compression units of the compressed
// files of the volume, or over units made by a small compressor here when the volume
// has none. Each loop runs three rounds of at least half a second; the best counts.
// Without IMAGE, builds a 64 MiB volume with mkntfs and fills it through an ntfs-3g
// mount with 3,000 small files and a compressed 4 MiB file (same content every run).
//   ntfs_bench [IMAGE]
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "filesystems/ntfs/lznt1.h"
#include "filesystems/ntfs/ntfs_data_readers.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "foundation/debug_log.h"
#include "foundation/pointers.h"
#include "scan/boot_sector.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Each loop runs in rounds of at least this long; the fastest round is reported, as
// the one least disturbed by the rest of the machine.
constexpr double kRoundSeconds = 0.5;
constexpr int kRounds = 3;
// A chunk is compressed by itself, so matches don't reach back past its start, and its length must
// fit the 12-bit field of the chunk header.
constexpr uint32_t kChunkBytes = 4096;
// Clusters per compression unit. With 4096-byte clusters a unit covers 65,536 bytes, which is 16
// chunks.
constexpr uint64_t kUnitClusters = 16;
constexpr size_t kMaxUnits = 256;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Quotes text as one shell word. A single quote inside closes the string, adds an escaped quote
// and opens the string again, so it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Text that compresses about as well as logs and documents do: numbered lines with
// words drawn from a small vocabulary.
Bytes compressibleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"sector", "cluster", "record", "volume", "index", "runlist",
                                       "unit",   "chunk",   "file",   "folder", "data",  "name"};
  // The standard fixes the output sequence of mt19937, so a given size and seed yield the same
  // bytes on any machine. A std distribution would not promise that, hence the plain remainders
  // below.
  std::mt19937 random(seed);
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + ":";
    for (int w = int(random() % 9) + 3; w > 0; --w) text += std::string(" ") + kWords[random() % 12];
    text += " " + std::to_string(random() % 100000) + "\n";
  }
  // The loop stops after a whole line, so the text usually overshoots. The cut gives exactly size
  // bytes, possibly ending in the middle of a line.
  return Bytes(text.begin(), text.begin() + long(size));
}

// ---- the volume made when no image is given ----

bool writeFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  return bool(out);
}

// Stops at the first failure. File sizes run from 100 bytes to 100 + 37 * 99 = 3,763, and the seed
// folder * 100 + file is different for each of the 3,000 files, so their texts differ.
bool fillVolume(const std::string& mount) {
  for (int folder = 0; folder < 30; ++folder) {
    const std::string dir = mount + "/folder " + std::to_string(folder);
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    for (int file = 0; file < 100; ++file) {
      const std::string name = dir + "/file " + std::to_string(file) + ".txt";
      if (!writeFile(name, compressibleText(100 + 37 * size_t(file), uint32_t(folder * 100 + file)))) return false;
    }
  }
  const std::string packed = mount + "/packed";
  const uint8_t compressedAttribute[] = {0x00, 0x00, 0x08, 0x00};
  // The attribute goes on the folder before text.log is made, because on NTFS a new file takes its
  // compressed state from the folder it is created in.
  if (mkdir(packed.c_str(), 0755) != 0 ||
      setxattr(packed.c_str(), "system.ntfs_attrib_be", compressedAttribute, sizeof compressedAttribute, 0) != 0) {
    std::fprintf(stderr, "cannot make a compressed folder\n");
    return false;
  }
  return writeFile(packed + "/text.log", compressibleText(4 << 20, 7));
}

// Makes the volume in dir; true when it was filled (a bare mkntfs volume otherwise).
bool makeImage(const std::string& dir, const std::string& image) {
  // mkntfs needs -F because its target is a plain file and not a block device. This step is the
  // one that can make the function return false; a failed mount or fill still leaves a volume
  // whose records can be parsed.
  if (!run("truncate -s 64M " + quote(image) + " && mkntfs -F -Q -s 512 -c 4096 " + quote(image) + " >/dev/null 2>&1"))
    return false;
  const std::string mount = dir + "/mnt";
  if (mkdir(mount.c_str(), 0755) != 0 || !run("ntfs-3g " + quote(image) + " " + quote(mount) + " 2>/dev/null")) {
    std::fprintf(stderr, "cannot mount with ntfs-3g: the volume stays empty\n");
    return true;
  }
  const bool filled = fillVolume(mount);
  // The volume is unmounted even after a failed fill: ntfs-3g must have written everything back
  // before the image is read directly, and the scratch directory can't be removed with a mount
  // inside it.
  run("fusermount -u " + quote(mount) + " 2>/dev/null || umount " + quote(mount));
  if (!filled) std::fprintf(stderr, "filling the volume failed\n");
  return true;
}

// ---- a small LZNT1 compressor, for volumes without compressed files ----

uint32_t lengthBits(uint32_t produced) {
  uint32_t bits = 12;
  for (uint32_t limit = 16; limit <= 2048 && limit < produced; limit <<= 1) --bits;
  return bits;
}

// One chunk, greedy, with the last position of each 3-byte prefix as the only
// candidate; stored uncompressed when that is not smaller.
void compressChunk(const uint8_t* data, uint32_t size, Bytes& out) {
  Bytes body;
  std::vector<int32_t> last(1 << 12, -1);
  // Reads three bytes from p, so callers check that p + 3 <= size. Different prefixes can share a
  // slot; the byte comparison below sorts that out.
  auto hash = [&](uint32_t p) { return ((data[p] << 4) ^ (data[p + 1] << 2) ^ data[p + 2]) & 0xFFF; };
  uint32_t pos = 0;
  while (pos < size) {
    // Kept as an index because push_back may move the buffer. The tag byte is reserved first and
    // gets its bits as the up to eight items after it are written.
    const size_t tagAt = body.size();
    body.push_back(0);
    for (int bit = 0; bit < 8 && pos < size; ++bit) {
      const uint32_t bits = lengthBits(pos);
      // The length field stores length - 3, as shorter matches aren't encoded. At pos = 100 with 9
      // length bits, maxLength is 511 + 3 = 514 and maxOffset is 128, enough to reach the start of
      // the chunk.
      const uint32_t maxLength = (0xFFFu >> (12 - bits)) + 3;
      const uint32_t maxOffset = 1u << (16 - bits);
      uint32_t length = 0;
      uint32_t offset = 0;
      if (pos + 3 <= size) {
        const int32_t candidate = last[hash(pos)];
        if (candidate >= 0 && pos - uint32_t(candidate) <= maxOffset) {
          offset = pos - uint32_t(candidate);
          // The match may run past pos into the bytes it is itself producing. In a run of equal
          // bytes the offset is 1 and the length can still be hundreds, which a decoder copying
          // byte by byte reproduces.
          while (length < maxLength && pos + length < size && data[pos + length] == data[pos + length - offset])
            ++length;
        }
        // Stored after the lookup; the other way round the candidate would be pos itself, with
        // offset 0, and offset - 1 would wrap.
        last[hash(pos)] = int32_t(pos);
      }
      if (length >= 3) {
        // At pos = 100, offset 5 and length 10 give (4 << 9) | 7 = 0x0807, written low byte first
        // as 07 08. The set tag bit tells the decoder to expect a token here; a clear bit means a
        // literal byte.
        const uint16_t token = uint16_t(((offset - 1) << bits) | (length - 3));
        body[tagAt] |= uint8_t(1u << bit);
        body.push_back(uint8_t(token));
        body.push_back(uint8_t(token >> 8));
        // Positions inside the match are recorded too, so later text can refer to them. It starts
        // at 1 because pos itself is already in the table.
        for (uint32_t k = 1; k < length && pos + k + 3 <= size; ++k) last[hash(pos + k)] = int32_t(pos + k);
        pos += length;
      } else {
        body.push_back(data[pos++]);
      }
    }
  }
  // The low 12 bits of the header hold the body length minus one, so a body of 1,000 bytes gets
  // 0xB3E7. A full chunk stored as it is gets 0x3FFF.
  if (body.size() < size) {
    const uint16_t header = uint16_t(0xB000 | (body.size() - 1));
    out.push_back(uint8_t(header));
    out.push_back(uint8_t(header >> 8));
    out.insert(out.end(), body.begin(), body.end());
  } else {
    const uint16_t header = uint16_t(0x3000 | (size - 1));
    out.push_back(uint8_t(header));
    out.push_back(uint8_t(header >> 8));
    out.insert(out.end(), data, data + size);
  }
}

struct Unit {
  Bytes stored;          // the LZNT1 stream
  uint32_t decoded = 0;  // bytes it decodes to
};

// Makes units from seeds 1000, 1001 and so on, so that runs are comparable. Each unit is cut into
// chunks, with a shorter last one if unitBytes is not a multiple of 4096.
std::vector<Unit> syntheticUnits(uint32_t unitBytes, size_t count) {
  std::vector<Unit> units;
  for (size_t u = 0; u < count; ++u) {
    const Bytes text = compressibleText(unitBytes, uint32_t(1000 + u));
    Unit unit;
    for (uint32_t at = 0; at < unitBytes; at += kChunkBytes)
      compressChunk(text.data() + at, std::min(kChunkBytes, unitBytes - at), unit.stored);
    // Two zero bytes form an empty chunk header, which ends an LZNT1 stream.
    unit.stored.push_back(0);
    unit.stored.push_back(0);
    // The bench decodes what it made, so a fault in the compressor shows here.
    Bytes check(unitBytes);
    uint32_t outPos = 0, inPos = 0;
    if (!ntfs::lznt1Decompress(Array(check.data(), unitBytes), outPos,
                               ConstArray(unit.stored.data(), uint32_t(unit.stored.size())), inPos) ||
        check != text) {
      std::fprintf(stderr, "synthetic unit %zu does not decode to its text\n", u);
      std::exit(1);
    }
    unit.decoded = outPos;
    units.push_back(std::move(unit));
  }
  return units;
}

// ---- the volume's own compression units ----

// The stored pieces of each compressed 16-cluster unit of the current file.
void collectUnits(NTFSDrive& drive, const Runlist& runlist, std::vector<Unit>& units) {
  const uint64_t clusterBytes = drive.clusterBytes();
  Bytes stream;
  for (const RunlistExtent& extent : runlist) {
    if (units.size() >= kMaxUnits) return;
    if (!extent.isCompressedPiece()) {
      stream.clear();
      continue;
    }
    const size_t at = stream.size();
    // The piece is compared with 16 clusters first, which keeps the multiplication small. The sum
    // then limits the whole stream to one unit: with 4096-byte clusters, pieces of 3 and 2
    // clusters make 12,288 and then 20,480 bytes, within 65,536.
    if (extent.clustersOnDisk > kUnitClusters || at + extent.clustersOnDisk * clusterBytes > kUnitClusters * clusterBytes) {
      stream.clear();
      continue;
    }
    stream.resize(at + extent.clustersOnDisk * clusterBytes);
    // The last argument is a length in sectors, while the position comes straight from the extent.
    if (!drive.readClusters(extent.lcn, stream.data() + at, extent.clustersOnDisk * drive.sectorsPerCluster())) {
      stream.clear();
      continue;
    }
    if (extent.clusters == 0) continue;  // more pieces of this unit follow
    Unit unit;
    // The swap hands over the bytes without copying and leaves stream empty for the next unit.
    unit.stored.swap(stream);
    Bytes out(kUnitClusters * clusterBytes);
    uint32_t outPos = 0, inPos = 0;
    ntfs::lznt1Decompress(Array(out.data(), uint32_t(out.size())), outPos,
                          ConstArray(unit.stored.data(), uint32_t(unit.stored.size())), inPos);
    // The size comes from how far the decoder got, not from its return value. A unit that yields
    // nothing is left out, as it would add no decoded bytes to the figures.
    unit.decoded = outPos;
    if (unit.decoded != 0) units.push_back(std::move(unit));
  }
}

struct RecordFigures {
  uint64_t records = 0;  // in the $MFT
  uint64_t loaded = 0;   // of them, loaded as files
  // Load attempts over all passes of the round, including records that didn't load.
  uint64_t loads = 0;
  double seconds = 0;
};

RecordFigures parseRecords(NtfsFileParser& parser) {
  RecordFigures best;
  best.records = parser.recordsCache().recordCount();
  // With no records a pass would do no work, so seconds stays 0, which main checks before
  // dividing.
  if (best.records == 0) return best;
  for (int round = 0; round < kRounds; ++round) {
    RecordFigures figures = best;
    figures.loads = 0;
    const Clock::time_point start = Clock::now();
    // The clock is read after a full pass, so a round always covers whole passes. If 10,000
    // records take 7 ms, the round ends after 72 passes, at 504 ms and 720,000 loads.
    do {
      uint64_t loaded = 0;
      for (uint64_t r = 0; r < figures.records; ++r) {
        if (!parser.load(r)) continue;
        NtfsDataDescriptor descriptor;
        parser.dataDescriptor(descriptor);
        ++loaded;
      }
      figures.loaded = loaded;
      figures.loads += figures.records;
      figures.seconds = secondsSince(start);
    } while (figures.seconds < kRoundSeconds);
    // The first round is taken unconditionally: best still holds 0 / 0, which is NaN, and no
    // comparison with it would be true.
    if (round == 0 || figures.loads / figures.seconds > best.loads / best.seconds) best = figures;
  }
  return best;
}

std::vector<Unit> volumeUnits(NTFSDrive& drive, NtfsFileParser& parser) {
  std::vector<Unit> units;
  const uint64_t records = parser.recordsCache().recordCount();
  for (uint64_t r = 0; r < records && units.size() < kMaxUnits; ++r) {
    NtfsDataDescriptor descriptor;
    NtfsDataLayout layout;
    // The order matters: load makes record r the current one, and the later calls ask about that
    // record. Records not in use are passed over, since their clusters may hold other data by now.
    if (parser.load(r) && !parser.notInUse() && parser.dataDescriptor(descriptor) &&
        ntfs::currentDataLayout(layout, parser) && layout.compressed) {
      collectUnits(drive, descriptor.runlist, units);
    }
  }
  return units;
}

// unitBytes must cover the largest decoded unit, because one output buffer of that size serves
// them all. It is allocated before the clock starts, so the rounds time the decoding and not the
// allocation.
void decodeUnits(const std::vector<Unit>& units, uint32_t unitBytes) {
  uint64_t stored = 0, decoded = 0;
  for (const Unit& unit : units) {
    stored += unit.stored.size();
    decoded += unit.decoded;
  }
  Bytes out(unitBytes);
  uint64_t passes = 0;
  double seconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    uint64_t roundPasses = 0;
    double roundSeconds = 0;
    const Clock::time_point start = Clock::now();
    do {
      for (const Unit& unit : units) {
        uint32_t outPos = 0, inPos = 0;
        ntfs::lznt1Decompress(Array(out.data(), unitBytes), outPos,
                              ConstArray(unit.stored.data(), uint32_t(unit.stored.size())), inPos);
      }
      ++roundPasses;
      roundSeconds = secondsSince(start);
    } while (roundSeconds < kRoundSeconds);
    if (round == 0 || roundPasses / roundSeconds > passes / seconds) {
      passes = roundPasses;
      seconds = roundSeconds;
    }
  }
  std::printf("LZNT1 units:      %zu of %u bytes, %.2f MB stored, %.2f MB decoded (ratio %.2f)\n", units.size(),
              unitBytes, stored / 1e6, decoded / 1e6, stored ? double(decoded) / double(stored) : 0.0);
  // decoded is the total of one pass. For 64 units of 65,536 bytes, 100 passes in 0.5 s come to
  // 838.9 MB/s.
  std::printf("LZNT1 decode:     %10.1f MB/s decoded (best round: %llu passes in %.3f s)\n", decoded * passes / 1e6 / seconds,
              (unsigned long long)passes, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [IMAGE]\n", argv[0]);
    return 2;
  }
  selectDebugStream("null");
  std::string image;
  // Stays empty when an image is given, so the removal at the end applies just to a directory made
  // here.
  std::string scratch;
  if (argc == 2) {
    image = argv[1];
  } else {
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char pattern[] = "/tmp/ntfs_bench.XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return 1;
    }
    scratch = pattern;
    image = scratch + "/ntfs.img";
    const Clock::time_point start = Clock::now();
    if (!makeImage(scratch, image)) {
      std::fprintf(stderr, "cannot make an NTFS image (mkntfs missing?); give one as IMAGE\n");
      run("rm -rf " + quote(scratch));
      return 1;
    }
    std::printf("made image:       %.1f s\n", secondsSince(start));
  }

  int status = 0;
  // Failures inside are thrown rather than returned, so that control still reaches the removal of
  // the scratch directory. The reader, driver and parser are destroyed before that.
  try {
    auto* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> reader(file);
    if (!file->open(image)) throw std::runtime_error("cannot open " + image);
    CountedPointer<Driver> driver(new Driver(reader, 512));
    uint8_t boot[512];
    NTFS_FS_PARAMS params;
    if (!driver->read(0, 1, boot) || !ntfsFsParamsFromBootSector(0, boot, params))
      throw std::runtime_error(image + " has no NTFS boot sector in its first sector");
    NTFSDrive drive(driver, params, nullptr);
    NtfsFileParser parser(&drive);
    // The second form is tried just when the first fails; the parser needs this runlist before
    // records can be loaded by number.
    if (!parser.loadMftRunlist(false) && !parser.loadMftRunlist(true))
      throw std::runtime_error("the $MFT runlist of " + image + " cannot be read");
    std::printf("image:            %s, %.1f MB, %llu-byte clusters\n", image.c_str(),
                drive.totalClusters() * drive.clusterBytes() / 1e6, (unsigned long long)drive.clusterBytes());

    const RecordFigures records = parseRecords(parser);
    std::printf("records:          %llu in the $MFT, %llu load as files\n", (unsigned long long)records.records,
                (unsigned long long)records.loaded);
    std::printf("record parsing:   %10.0f records/s (load and data descriptor; best round: %llu in %.3f s)\n",
                records.seconds > 0 ? records.loads / records.seconds : 0.0, (unsigned long long)records.loads,
                records.seconds);

    // The limit of 16 MiB is applied in 64 bits, before the conversion, so the result can't wrap.
    const uint32_t unitBytes = uint32_t(std::min<uint64_t>(kUnitClusters * drive.clusterBytes(), 1u << 24));
    std::vector<Unit> units = volumeUnits(drive, parser);
    if (units.empty()) {
      std::printf("LZNT1 source:     no compressed file on the volume; synthetic units\n");
      // These sizes don't depend on the volume's clusters. The unit size must be the same in both
      // calls, as decodeUnits sizes its output buffer by it.
      units = syntheticUnits(65536, 64);
      decodeUnits(units, 65536);
    } else {
      std::printf("LZNT1 source:     the volume's compressed files\n");
      decodeUnits(units, unitBytes);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    status = 1;
  }
  if (!scratch.empty()) run("rm -rf " + quote(scratch));
  return status;
}
