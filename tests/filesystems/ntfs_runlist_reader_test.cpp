/*
 * Checks NTFS runlist reading at three levels: sectors through RunlistReader, values through the
 * data readers, and files of a real ntfs-3g volume against icat. The fixtures keep a 64-cluster
 * volume in memory, lay runlists over it and compare what is read with bytes put together from the
 * same extents. The drive reads source.bytes as they stand at the time of the read, so a
 * compressed unit must be stored before it is read and before plainContent() looks at its
 * clusters. Read counts and captured log texts show which requests reached the volume and where a
 * request was refused.
 */
#include "fat_fixtures.h"

#include "devices/unreadable_fill.h"
#include "filesystems/ntfs/ntfs_data_readers.h"
#include "filesystems/ntfs/runlist_reader.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using fat_fixtures::MemorySource;

// The tests mix three units: 512-byte sectors for reads, 1024-byte clusters for runlists, and
// compression units of 16 clusters, which are 32 sectors or 16384 bytes.
constexpr uint64_t kSector = 512;
constexpr uint64_t kSectorsPerCluster = 2;
constexpr uint64_t kCluster = kSector * kSectorsPerCluster;
constexpr uint64_t kVolumeClusters = 64;

// One compressed chunk of 4096 bytes: 16 literals, then a reference 16 back that
// repeats them to the end of the chunk.
Bytes repeatingChunk(uint8_t seed) {
  // Each zero flag byte announces eight literals. The flag byte 0x01 then makes the next item a
  // reference.
  Bytes chunk = {0x00};
  for (int k = 0; k < 8; ++k) chunk.push_back(uint8_t(seed + k));
  chunk.push_back(0x00);
  for (int k = 8; k < 16; ++k) chunk.push_back(uint8_t(seed + k));
  chunk.push_back(0x01);
  // At position 16 of a chunk LZNT1 gives the distance 4 bits and the length 12. Distance 16 is
  // stored as 15 and length 4080 as 4077, so the token is 0xFFED.
  const uint16_t token = uint16_t((15 << 12) | (4096 - 16 - 3));
  chunk.push_back(uint8_t(token));
  chunk.push_back(uint8_t(token >> 8));
  // The low 12 bits hold the size of the chunk's data minus one. There are 21 bytes here, so the
  // header is 0xB014 and the chunk takes 23 bytes with it. The size must be taken before the
  // header is inserted.
  const uint16_t header = uint16_t(0xB000 | (chunk.size() - 1));
  chunk.insert(chunk.begin(), {uint8_t(header), uint8_t(header >> 8)});
  return chunk;
}

// The decoded form of repeatingChunk() for the same seed; both must be changed together.
Bytes repeatingText(uint8_t seed) {
  Bytes text(4096);
  for (size_t k = 0; k < text.size(); ++k) text[k] = uint8_t(seed + k % 16);
  return text;
}

// A volume in memory whose every cluster is filled with its own number, so a read
// from the wrong place shows.
class NtfsRunlistReaderTest : public ::testing::Test {
 protected:
  // The drive is built on source.driver, so source has to be declared before drive: members are
  // initialized in order of declaration, whatever this list says.
  NtfsRunlistReaderTest() : source(volumeBytes()), drive(source.driver, params(), nullptr) {}

  static Bytes volumeBytes() {
    Bytes bytes(kVolumeClusters * kCluster);
    // The fill is c + 1, not c, so cluster 0 holds ones and cannot be taken for a hole's zeros.
    // The values 1 to 64 fit in a byte without repeating.
    for (uint64_t c = 0; c < kVolumeClusters; ++c) std::memset(bytes.data() + c * kCluster, int(c + 1), kCluster);
    return bytes;
  }
  static NTFS_FS_PARAMS params() {
    NTFS_FS_PARAMS p;
    p.totalSectors = kVolumeClusters * kSectorsPerCluster;
    p.sectorsPerCluster = kSectorsPerCluster;
    p.mftLcn = 4;
    p.mftMirrLcn = 8;
    p.sectorsPerFileRecord = 2;
    return p;
  }
  Bytes cluster(uint64_t c) const {
    return Bytes(source.bytes.begin() + c * kCluster, source.bytes.begin() + (c + 1) * kCluster);
  }
  // The expected content of the extents read as plain clusters and holes.
  Bytes plainContent(const Runlist& runlist) const {
    // An extent counts as a hole only when clustersOnDisk is 0. One that is stored in part, such
    // as {33, 16, 2}, would be taken here as 16 stored clusters, so callers must split it into
    // data and hole first. Clusters are copied from the volume's present bytes, including anything
    // storeUnit() has written.
    Bytes out;
    for (const RunlistExtent& e : runlist) {
      for (uint64_t k = 0; k < e.clusters; ++k) {
        Bytes c = e.clustersOnDisk == 0 ? Bytes(kCluster, 0) : cluster(e.lcn + k);
        out.insert(out.end(), c.begin(), c.end());
      }
    }
    return out;
  }
  // Writes an LZNT1 stream of four chunks (one 16-cluster unit) into the clusters
  // given, in order; returns the decoded unit.
  Bytes storeUnit(const std::vector<uint64_t>& clusters) {
    Bytes stream;
    Bytes decoded;
    // Four chunks of 4096 decoded bytes make 16384, exactly one unit. The seeds 0x40, 0x50, 0x60
    // and 0x70 give each chunk its own 16 byte values, so swapped chunks show.
    for (uint8_t k = 0; k < 4; ++k) {
      Bytes chunk = repeatingChunk(uint8_t(0x40 + 16 * k));
      stream.insert(stream.end(), chunk.begin(), chunk.end());
      Bytes text = repeatingText(uint8_t(0x40 + 16 * k));
      decoded.insert(decoded.end(), text.begin(), text.end());
    }
    // The four chunks take only 92 bytes. The zeros after them serve as the end mark, since a
    // chunk header of 0 ends an LZNT1 stream, and they fill the clusters up so that the copy below
    // stays inside the stream.
    stream.resize(clusters.size() * kCluster, 0);
    for (size_t k = 0; k < clusters.size(); ++k)
      std::memcpy(source.bytes.data() + clusters[k] * kCluster, stream.data() + k * kCluster, kCluster);
    return decoded;
  }
  Bytes readSectors(RunlistReader& reader, uint64_t sector, uint64_t count, bool& ok) {
    // The 0xEE filling makes bytes the reader left untouched differ from a hole's zeros and from
    // the cluster fill values.
    Bytes out(count * kSector, 0xEE);
    ok = reader.read(sector, count, out.data());
    return out;
  }

  // Must stay before drive, which is constructed from it and reads through it.
  MemorySource source;
  NTFSDrive drive;
};

// The runlist covers 3 + 2 + 4 + 1 = 10 clusters, or 20 sectors. The piece {5, 9} starts in the
// second half of cluster 12, passes the hole at sectors 6 to 9 and ends with cluster 21. One
// reader serves the pieces in turn, so what it remembers from one read is carried into the next.
TEST_F(NtfsRunlistReaderTest, ReadsPlainExtentsAndHolesInAnyPieces) {
  const Runlist runlist = {{10, 3, 3}, {0, 2, 0}, {20, 4, 4}, {7, 1, 1}};
  const Bytes expected = plainContent(runlist);
  RunlistReader reader(&drive);
  reader.setRunlist(runlist);
  struct Piece {
    uint64_t sector, count;
  };
  // Whole, mid-extent across a hole, backwards (the cursor starts over), one sector.
  for (const Piece& p : std::vector<Piece>{{0, 20}, {5, 9}, {1, 2}, {19, 1}, {0, 1}}) {
    SCOPED_TRACE(p.sector);
    bool ok = false;
    Bytes got = readSectors(reader, p.sector, p.count, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, Bytes(expected.begin() + p.sector * kSector, expected.begin() + (p.sector + p.count) * kSector));
  }
}

TEST_F(NtfsRunlistReaderTest, AHoleIsNotReadFromTheVolume) {
  RunlistReader reader(&drive);
  reader.setRunlist({{0, 8, 0}});
  // Taken after the reader is set up, so the comparison below covers only the read itself.
  const uint64_t reads = source.reader->reads;
  bool ok = false;
  EXPECT_EQ(readSectors(reader, 0, 16, ok), Bytes(16 * kSector, 0));
  EXPECT_TRUE(ok);
  EXPECT_EQ(source.reader->reads, reads);
}

TEST_F(NtfsRunlistReaderTest, RefusesExtentsOutsideTheVolumeWithoutReading) {
  struct Case {
    const char* name;
    Runlist runlist;
    uint64_t sector, count;
    std::string log;
    bool compressed;
  };
  // The logs are compared in full, so a changed message in the reader needs a change here. The
  // plain cases name the LCN and the clusters wanted: sectors 0 to 3 from LCN 63 are 2 clusters,
  // hence "63 2". Where the position is not found, the cluster within the runlist is named: sector
  // 2 is cluster 1. In the compressed case one sector is asked for, but the stored piece of 2
  // clusters is requested whole, so the drive logs 4 sectors, and the failure is logged again on
  // its way up.
  const std::vector<Case> cases = {
      {"runs past the end", {{kVolumeClusters - 1, 2, 2}}, 0, 4, "RunlistReader(82): 63 2\n", false},
      {"wraps around", {{~uint64_t(0) - 1, 4, 4}}, 0, 2, "RunlistReader(82): 18446744073709551614 1\n", false},
      {"beyond the runlist", {{3, 1, 1}}, 2, 1, "RunlistReader(60): 1\n", false},
      {"more clusters than any volume", {{3, ~uint64_t(0), ~uint64_t(0)}}, 0, 1, "RunlistReader(60): 0\n", false},
      {"compressed piece past the end",
       {{kVolumeClusters - 1, 16, 2}},
       0,
       1,
       "NTFSDrive(44): 63 4\nRunlistReader(148)\nRunlistReader(200)\nRunlistReader(70)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunlistReader reader(&drive);
    reader.setRunlist(c.runlist, c.compressed);
    const uint64_t reads = source.reader->reads;
    LogCapture log;
    bool ok = true;
    readSectors(reader, c.sector, c.count, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.text(), c.log);
    EXPECT_EQ(source.reader->reads, reads);
  }
}

TEST_F(NtfsRunlistReaderTest, DecodesACompressionUnitStoredInTwoPieces) {
  const Bytes unit = storeUnit({30, 41});
  // A unit stored in pieces has 0 clusters in the pieces before its last one, which carries the 16
  // clusters of the whole unit. Here two stored clusters stand for 16, and the plain extent brings
  // the total to 18 clusters, or 36 sectors.
  const Runlist runlist = {{30, 0, 1}, {41, 16, 1}, {12, 2, 2}};
  Bytes expected = unit;
  for (uint64_t c : {12, 13}) {
    Bytes bytes = cluster(c);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  RunlistReader reader(&drive);
  reader.setRunlist(runlist, true);
  bool ok = false;
  EXPECT_EQ(readSectors(reader, 0, 36, ok), expected);
  EXPECT_TRUE(ok);
  // From the middle of the unit into the plain extent after it.
  RunlistReader fresh(&drive);
  fresh.setRunlist(runlist, true);
  // The unit ends after sector 31, so these are its last 5 sectors and the 2 sectors of cluster
  // 12. A fresh reader has nothing decoded yet and has to start in mid-unit.
  Bytes tail = readSectors(fresh, 27, 7, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(tail, Bytes(expected.begin() + 27 * kSector, expected.begin() + 34 * kSector));
}

TEST_F(NtfsRunlistReaderTest, ReadingAUnitSectorBySectorDecodesItOnce) {
  const Bytes unit = storeUnit({30, 41});
  RunlistReader reader(&drive);
  reader.setRunlist({{30, 0, 1}, {41, 16, 1}}, true);
  const uint64_t reads = source.reader->reads;
  Bytes got;
  // The 32 requests fall into one unit, so the decoded unit must be kept between calls. Decoding
  // it anew for each sector would give 64 reads instead of 2.
  for (uint64_t s = 0; s < 32; ++s) {
    bool ok = false;
    Bytes sector = readSectors(reader, s, 1, ok);
    ASSERT_TRUE(ok);
    got.insert(got.end(), sector.begin(), sector.end());
  }
  EXPECT_EQ(got, unit);
  EXPECT_EQ(source.reader->reads - reads, 2u);  // the two stored pieces, once
}

TEST_F(NtfsRunlistReaderTest, AUnitThatDecodesShortFailsBeyondItsData) {
  // One chunk of 4096 bytes, then the end mark: sectors 0-7 exist, 8 on do not.
  Bytes stream = repeatingChunk(0x30);
  // The chunk takes 23 bytes; the zeros after it are the end mark, although the extent claims 16
  // clusters.
  stream.resize(kCluster, 0);
  std::memcpy(source.bytes.data() + 50 * kCluster, stream.data(), kCluster);
  RunlistReader reader(&drive);
  reader.setRunlist({{50, 16, 1}}, true);
  bool ok = false;
  EXPECT_EQ(readSectors(reader, 0, 8, ok), repeatingText(0x30));
  EXPECT_TRUE(ok);
  // Capturing starts after the good read, so only the messages of the failing one are compared.
  // Sectors 6 and 7 have data, 8 and 9 do not, and the request fails as a whole.
  LogCapture log;
  readSectors(reader, 6, 4, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.text(), "RunlistReader(200)\nRunlistReader(50)\n");
}

TEST_F(NtfsRunlistReaderTest, StoredDataWithoutEndMarkDecodesAndIsPaddedToASector) {
  // One stored cluster filled exactly by an uncompressed chunk of 1022 bytes.
  Bytes stream = {0xFD, 0x33};
  // The values run from 1 to 251 and are never zero, so the padding can be told from data.
  for (int k = 0; k < 1022; ++k) stream.push_back(uint8_t(k % 251 + 1));
  std::memcpy(source.bytes.data() + 50 * kCluster, stream.data(), kCluster);
  RunlistReader reader(&drive);
  reader.setRunlist({{50, 16, 1}}, true);
  LogCapture log;
  bool ok = false;
  Bytes got = readSectors(reader, 0, 2, ok);
  EXPECT_TRUE(ok);
  Bytes expected(stream.begin() + 2, stream.end());
  // The decoded 1022 bytes end 2 bytes short of the second sector's end, and these 2 must read as
  // zeros. The decoder's complaint is still logged, though the read succeeds.
  expected.resize(kCluster, 0);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(log.text(), "NtfsCompression(61)\nRunlistReader(167): srcPos: 1024, dstPos: 1022\n");
}

TEST_F(NtfsRunlistReaderTest, WithoutTheCompressedFlagAPartialUnitIsClustersAndAHole) {
  // What the runlist decoder makes of a sparse file whose data ends in mid-unit.
  RunlistReader reader(&drive);
  reader.setRunlist({{20, 0, 3}, {33, 16, 2}, {40, 1, 1}});
  // The first two extents store 3 + 2 = 5 clusters of a 16-cluster unit, so 11 clusters are a hole
  // before cluster 40 follows.
  Bytes expected = plainContent({{20, 3, 3}, {33, 2, 2}, {0, 11, 0}, {40, 1, 1}});
  bool ok = false;
  EXPECT_EQ(readSectors(reader, 0, 34, ok), expected);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ntfs::uncompressedRunlist({{5, 16, 5}}), (Runlist{{5, 5, 5}, {0, 11, 0}}));
}

// Random runlists, damaged ones included, and random reads over random volume bytes:
// reads may fail but stay inside the buffer (ASan checks) and never hang.
TEST_F(NtfsRunlistReaderTest, RandomRunlistsStayInsideTheirBuffers) {
  // A fixed seed gives the same runlists and reads on each run, so a failure can be repeated.
  std::mt19937_64 random(20261217);
  for (uint8_t& b : source.bytes) b = uint8_t(random());
  LogCapture log;
  // The edges of the LCN range: the volume's start, its last clusters, the first cluster past its
  // end, and a value so near the top that adding a few clusters wraps around.
  const uint64_t lcns[] = {0, 5, kVolumeClusters - 3, kVolumeClusters, ~uint64_t(0) - 2};
  for (int round = 0; round < 500; ++round) {
    Runlist runlist(random() % 6);
    for (RunlistExtent& e : runlist) {
      e.lcn = random() % 4 == 0 ? lcns[random() % 5] : random() % kVolumeClusters;
      e.clusters = random() % 3 == 0 ? 16 : random() % 20;
      // May exceed clusters, which no sound runlist has. Empty runlists and extents of 0 clusters
      // also occur.
      e.clustersOnDisk = random() % 3 == 0 ? e.clusters : random() % 18;
    }
    RunlistReader reader(&drive);
    reader.setRunlist(runlist, random() % 2 == 0);
    for (int k = 0; k < 4; ++k) {
      const uint64_t count = 1 + random() % 40;
      // Exactly as large as the request, so that ASan notices a write even one byte too far.
      Bytes out(count * kSector);
      reader.read(random() % 80, count, out.data());
    }
  }
}

// The data readers over the same volume.
class NtfsDataReaderTest : public NtfsRunlistReaderTest {
 protected:
  // The base fixture, and with it drive, is complete before parser takes its address.
  NtfsDataReaderTest() : parser(&drive) {}
  Bytes readValue(const NtfsDataDescriptor& descriptor, const NtfsDataLayout& layout, bool& ok) {
    // The 64 bytes after the value are a guard: a reader that writes whole sectors or clusters
    // instead of the cut last piece would change them.
    Bytes out(descriptor.size + 64, 0xEE);
    ntfs::BufferDataReader reader(&parser, out.data());
    ok = reader.read(descriptor, layout);
    // Nothing written past the value.
    EXPECT_EQ(Bytes(out.begin() + descriptor.size, out.end()), Bytes(64, 0xEE));
    out.resize(descriptor.size);
    return out;
  }
  static NtfsDataDescriptor nonResident(uint64_t size, const Runlist& runlist) {
    NtfsDataDescriptor d;
    d.size = size;
    d.runlist = runlist;
    return d;
  }
  NtfsFileParser parser;
};

TEST_F(NtfsDataReaderTest, WritesExactlyTheValueSize) {
  bool ok = false;
  const Runlist runlist = {{10, 20, 20}, {40, 2, 2}};  // more than one 16-cluster chunk
  // The sizes end inside a sector, exactly on a 16-cluster chunk, and 7 bytes into cluster 41, the
  // last of the runlist.
  for (uint64_t size : {uint64_t(1000), uint64_t(16 * kCluster), uint64_t(21 * kCluster + 7)}) {
    SCOPED_TRACE(size);
    Bytes got = readValue(nonResident(size, runlist), NtfsDataLayout(), ok);
    EXPECT_TRUE(ok);
    Bytes expected = plainContent(runlist);
    EXPECT_EQ(got, Bytes(expected.begin(), expected.begin() + size));
  }
}

TEST_F(NtfsDataReaderTest, AnUnreadableSectorIsFilledAndReported) {
  // This is sector 23 of the volume. The extent starts at sector 20, so it is sector 3 of the
  // value, at byte 1536. The sectors around it must still arrive although the read reports
  // failure.
  source.reader->failing = {10 * kSectorsPerCluster + 3};
  bool ok = true;
  Bytes got = readValue(nonResident(4 * kCluster, {{10, 4, 4}}), NtfsDataLayout(), ok);
  EXPECT_FALSE(ok);
  Bytes expected = plainContent({{10, 4, 4}});
  Bytes fill(kSector);
  tree::fillUnreadable(fill.data(), kSector);
  std::copy(fill.begin(), fill.end(), expected.begin() + 3 * kSector);
  EXPECT_EQ(got, expected);
}

TEST_F(NtfsDataReaderTest, BytesBeyondTheInitializedSizeAreZeros) {
  NtfsDataLayout layout;
  layout.initializedSize = 700;
  // Cluster 27 (the second chunk) cannot be read: lying wholly beyond the initialized
  // size, it is not read at all.
  source.reader->failing = {54, 55};
  bool ok = false;
  Bytes got = readValue(nonResident(40 * kCluster, {{11, 40, 40}}), layout, ok);
  EXPECT_TRUE(ok);
  Bytes expected(40 * kCluster, 0);
  // The first 700 bytes come from cluster 11, which is filled with 12. The rest of that same
  // cluster must be zeros although it holds 12s on the volume.
  std::fill(expected.begin(), expected.begin() + 700, uint8_t(12));
  EXPECT_EQ(got, expected);
}

TEST_F(NtfsDataReaderTest, TheCompressedFlagChoosesHowAUnitIsRead) {
  const Bytes unit = storeUnit({30, 41});
  const Runlist runlist = {{30, 0, 1}, {41, 16, 1}};
  bool ok = false;
  NtfsDataLayout compressed;
  compressed.compressed = true;
  EXPECT_EQ(readValue(nonResident(unit.size(), runlist), compressed, ok), unit);
  EXPECT_TRUE(ok);
  // Without the flag the same runlist means two stored clusters and a hole of 14, so the expected
  // bytes are the raw LZNT1 stream in clusters 30 and 41.
  Bytes plain = readValue(nonResident(unit.size(), runlist), NtfsDataLayout(), ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(plain, plainContent({{30, 1, 1}, {41, 1, 1}, {0, 14, 0}}));
}

// Writes down what a value is handed over as: "data N" for each chunk, "zeros N" for
// each run of zeros.
class RecordingReader : public ntfs::BaseDataReader {
 public:
  using BaseDataReader::BaseDataReader;
  std::vector<std::string> calls;

 protected:
  void write(const void*, int length) override { calls.push_back("data " + std::to_string(length)); }
  // The length has 64 bits because a run of zeros is not cut into chunks; the largest case below
  // is 2^50 bytes, far beyond the int that write() takes.
  void writeZeros(uint64_t length) override { calls.push_back("zeros " + std::to_string(length)); }
};

TEST_F(NtfsDataReaderTest, HolesAndTheUnwrittenPartAreHandedOverAsRuns) {
  storeUnit({30, 41});  // the compressed unit of the fourth case
  const std::string cluster = std::to_string(kCluster);
  const uint64_t huge = uint64_t(1) << 40;  // clusters: a forged runlist's petabytes
  struct Case {
    const char* what;
    uint64_t size;
    Runlist runlist;
    bool compressed;
    uint64_t initialized;
    std::vector<std::string> calls;
  };
  // Lengths are in bytes of 1024-byte clusters: 3 clusters give "data 3072" and a hole of 40 gives
  // "zeros 40960", whether it is one extent or two. An initialized size of 700 still gives "data
  // 1024", and the 39 clusters after it are one run. The last case hands over 2^40 clusters in a
  // single call; in 16-cluster chunks that would take 2^36 calls.
  const std::vector<Case> cases = {
      {"data stops where a hole starts", 45 * kCluster, {{10, 3, 3}, {0, 40, 0}, {20, 2, 2}}, false, ~uint64_t(0),
       {"data 3072", "zeros 40960", "data 2048"}},
      {"holes in a row are one run, the last data piece is cut", 43 * kCluster + 100,
       {{10, 3, 3}, {0, 30, 0}, {0, 10, 0}, {20, 1, 1}}, false, ~uint64_t(0),
       {"data 3072", "zeros 40960", "data 100"}},
      {"the rest of a stored unit is a hole", 20 * kCluster, {{5, 16, 5}, {20, 4, 4}}, false, ~uint64_t(0),
       {"data 5120", "zeros 11264", "data 4096"}},
      {"a compressed unit is data, the hole after it a run", 48 * kCluster, {{30, 0, 1}, {41, 16, 1}, {0, 32, 0}},
       true, ~uint64_t(0), {"data 16384", "zeros 32768"}},
      {"past the initialized size", 40 * kCluster, {{11, 40, 40}}, false, 700, {"data 1024", "zeros 39936"}},
      {"petabytes of holes", (huge + 1) * kCluster, {{10, 1, 1}, {0, huge, 0}}, false, ~uint64_t(0),
       {"data " + cluster, "zeros " + std::to_string(huge * kCluster)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtfsDataLayout layout;
    layout.compressed = c.compressed;
    layout.initializedSize = c.initialized;
    RecordingReader reader(&parser);
    EXPECT_TRUE(reader.read(nonResident(c.size, c.runlist), layout));
    EXPECT_EQ(reader.calls, c.calls);
  }
}

TEST(NtfsDataLayoutTest, ReadsFlagsAndInitializedSize) {
  // The flags are at 0x0C and the initialized size at 0x38, little-endian, so 0x34 0x12 reads as
  // 0x1234. An array of 0x30 bytes ends before that size and must be refused.
  Bytes header(0x48, 0);
  header[0x0C] = 0x01;
  header[0x38] = 0x34;
  header[0x39] = 0x12;
  NtfsDataLayout layout;
  ASSERT_TRUE(ntfs::dataLayoutOf(layout, ConstArray(header.data(), uint32_t(header.size()))));
  EXPECT_TRUE(layout.compressed);
  EXPECT_EQ(layout.initializedSize, 0x1234u);
  EXPECT_FALSE(ntfs::dataLayoutOf(layout, ConstArray(header.data(), 0x30)));
}

// A file in a compressed folder of an ntfs-3g volume reads the same as icat gives it,
// and so does a sparse file that is not compressed.
TEST(NtfsCompressedVolumeTest, FilesReadTheSameAsIcat) {
  if (commandStatus("command -v ntfs-3g mkntfs icat fls >/dev/null") != 0 || geteuid() != 0)
    GTEST_SKIP() << "needs ntfs-3g, mkntfs, sleuthkit and root";
  TempDir dir;
  const std::string image = dir.path() + "/ntfs.img";
  const std::string mount = dir.path() + "/mnt";
  ASSERT_EQ(commandStatus("dd if=/dev/zero of=" + shellQuote(image) +
                          " bs=1M count=16 status=none && mkntfs -F -Q -s 512 -c 4096 " + shellQuote(image) +
                          " >/dev/null 2>&1 && mkdir " + shellQuote(mount)),
            0);
  if (commandStatus("ntfs-3g " + shellQuote(image) + " " + shellQuote(mount) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount with ntfs-3g";
  // Compressible lines, then random bytes (units stored whole), then a repeated tail;
  // the sparse file has data, a hole and data ending in mid-unit.
  const std::string script =
      "import os, random, sys\n"
      "m = sys.argv[1]\n"
      "os.mkdir(m + '/packed')\n"
      "os.setxattr(m + '/packed', 'system.ntfs_attrib_be', bytes.fromhex('00000800'))\n"
      "r = random.Random(7)\n"
      "data = b''.join(b'line %d of a compressible file\\n' % i for i in range(9000))\n"
      "data += bytes(r.getrandbits(8) for _ in range(70000)) + b'tail' * 3000\n"
      "open(m + '/packed/file.txt', 'wb').write(data)\n"
      "with open(m + '/sparse.bin', 'wb') as f:\n"
      "    f.write(b'head' * 2000); f.seek(300000); f.write(b'after the hole' * 100)\n";
  // The folder is marked as compressed before file.txt is created, since a new file takes this
  // over from its folder. sparse.bin ends at 300000 + 1400 = 301400 bytes, which is in cluster 73,
  // inside the unit of clusters 64 to 79. The result is checked only after unmounting, because a
  // failed ASSERT leaves the test at once and the volume would stay mounted.
  const int wrote = commandStatus("python3 -c " + shellQuote(script) + " " + shellQuote(mount));
  commandStatus("fusermount -u " + shellQuote(mount) + " || umount " + shellQuote(mount));
  ASSERT_EQ(wrote, 0);

  // The image is read only after the unmount, when ntfs-3g has written its data out.
  Bytes bytes = fat_fixtures::readWholeFile(image);
  NTFS_FS_PARAMS params;
  // Must come before the move below, which takes the bytes away.
  ASSERT_TRUE(ntfsFsParamsFromBootSector(0, bytes.data(), params));
  MemorySource source(std::move(bytes));
  NTFSDrive drive(source.driver, params, nullptr);
  NtfsFileParser parser(&drive);
  // The MFT's own runlist is needed to find the records that parser.load() reads.
  ASSERT_TRUE(parser.loadMftRunlist(false));

  const std::string listing = commandOutput("fls -r -p " + shellQuote(image));
  for (const char* name : {"packed/file.txt", "sparse.bin"}) {
    SCOPED_TRACE(name);
    uint64_t inode = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      // An fls line has a type, a space, an address such as 64-128-2, a tab and the path. stoull
      // stops at the first dash, which leaves the record number.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(tab + 1) == name)
        inode = std::stoull(line.substr(line.find(' ') + 1));
    }
    // 0 stands for a name that was not found; record 0 is the MFT itself and cannot be one of
    // these files.
    ASSERT_NE(inode, 0u);
    const std::string expected = commandOutput("icat " + shellQuote(image) + " " + std::to_string(inode));
    ASSERT_TRUE(parser.load(inode));
    NtfsDataDescriptor descriptor;
    ASSERT_TRUE(parser.dataDescriptor(descriptor));
    NtfsDataLayout layout;
    ASSERT_TRUE(ntfs::currentDataLayout(layout, parser));
    EXPECT_EQ(layout.compressed, std::string(name) == "packed/file.txt");
    // Has to hold before the contents are compared, as the buffer is sized from the descriptor.
    ASSERT_EQ(descriptor.size, expected.size());
    std::string got(descriptor.size, '\0');
    ntfs::BufferDataReader reader(&parser, &got[0]);
    EXPECT_TRUE(reader.read(descriptor, layout));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes of
    // file data.
    EXPECT_TRUE(got == expected);
  }
}

}  // namespace
