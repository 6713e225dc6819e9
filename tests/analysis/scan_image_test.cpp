// The saved-scan image: the writer lays out every kind of evidence exactly as the
// format says, the reader gives back what was written, and a damaged, truncated or
// hostile image is refused before anything is sized from it.
#include "analysis/scan_image.h"

#include "scan_image_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace scan_image_bytes;

// The pointer borrows the string's buffer, so the string must outlive its use and stay unchanged.
// The images contain zero bytes, so the length has to be passed beside it.
const uint8_t* bytesOf(const std::string& image) { return reinterpret_cast<const uint8_t*>(image.data()); }

// One entry of every kind, two unreadable ranges, and found files whose size and
// attribute length need the long coded forms.
struct Sample {
  std::string description;
  uint64_t scannedFrom;
  uint64_t scannedCount;
  ScanResults results;
  std::vector<cbr::FoundFile> found;
  // The same scan as results and found, spelled out with the byte helpers, so that image() owes
  // almost nothing to the writer under test.
  ImageParts parts;

  // Fills results and parts side by side. Evidence added to one must be added to the other with
  // the same values, and in ascending sector order within a map, or the byte comparison fails.
  Sample(const std::string& descriptionText, uint64_t from, uint64_t count)
      : description(descriptionText), scannedFrom(from), scannedCount(count) {
    parts.description = description;
    parts.scannedFrom = from;
    parts.scannedCount = count;

    FoundPartitionTable& table = results.partitionTables[0].partitionTable;
    // Entries 1 and 2 stay empty. An entry takes 1 + 4 + 4 = 9 bytes, so the two of them are the
    // 18 zero bytes between the filled ones below.
    table.entries[0] = {0x0C, 2048, 2048000};
    table.entries[3] = {0x07, 4000000, 90000};
    parts.add(kPartitionTables, 0,
              le(0x0C, 1) + le(2048, 4) + le(2048000, 4) + std::string(18, '\0') + le(0x07, 1) + le(4000000, 4) +
                  le(90000, 4));

    BootParams& fat = results.bootSectors[2048].bootParams;
    fat.kind = BootParams::kFat;
    // Same order as the eight 4-byte fields fatBoot() writes after its kind byte; only the 8 is
    // passed to it, the rest are repeated there as constants.
    fat.fat = {2048000, 8, 2000, 32, 0, 2, 4032, 4032};
    parts.add(kBootSectors, 2048, fatBoot(8));
    BootParams& ntfs = results.bootSectors[4000000].bootParams;
    // These values must match the constants inside ntfsBoot(), where the cluster numbers take 8
    // bytes and the two sector counts per cluster and per record take one byte each.
    ntfs.kind = BootParams::kNtfs;
    ntfs.ntfs.totalSectors = 4000000;
    ntfs.ntfs.sectorsPerCluster = 8;
    ntfs.ntfs.MFTCluster = 786432;
    ntfs.ntfs.MFTMirrCluster = 2;
    ntfs.ntfs.sectorsPerFileRecord = 2;
    parts.add(kBootSectors, 4000000, ntfsBoot(8));

    // FAT32 is stored as the byte 3, written here as a number so that renumbering the enum would
    // show up as a changed image.
    results.fatStarts[2080].fatKind = kFat32;
    parts.add(kFatStarts, 2080, le(3, 1));

    results.directoryRuns[6064].directoryRun = {4, true, false, 5, 0, 9};
    parts.add(kDirectoryRuns, 6064, directoryRun(4));

    // The key is the sector where the MFT cluster of the NTFS boot record above begins: 4000000 +
    // 8 * 786432 = 10291456. The record run below has the same key, which is no clash because each
    // kind of evidence has its own map.
    SpecialFileRecord& mft = results.specialRecords[4000000 + 8 * 786432].specialRecord;
    mft.kind = SpecialFileRecord::kMft;
    mft.dataLcn = 4;
    mft.dataSize = 65536;
    parts.add(kSpecialRecords, 4000000 + 8 * 786432, specialRecord(1));

    results.recordRuns[4000000 + 8 * 786432].recordRun = {2, 10};
    parts.add(kRecordRuns, 4000000 + 8 * 786432, recordRun(2, 10));

    // Big-endian, unlike everything else.
    for (uint32_t lba : {100u, 101u, 7000u}) results.unreadable.addSector(lba);
    // Three sectors end up as two ranges: 100 and 101 join into {100, 2}, and 7000 stands alone as
    // {7000, 1}, which makes a block of 16 bytes.
    results.unreadable.commit();
    parts.unreadable = be32(100) + be32(2) + be32(7000) + be32(1);

    cbr::FoundFile picture;
    // Offsets are in bytes and must fall on a 512-byte sector; this one is sector 4096. The second
    // file lies at sector 5000 because the reader refuses found files that are not in ascending
    // order.
    picture.setOffset(512 * 4096);
    picture.setSize(1000);
    picture.setType("jpg");
    found.push_back(picture);
    // The attribute bytes come from the class's own encoding, so for them the comparison checks
    // just the framing: offset, coded size and coded length.
    parts.addFound(512 * 4096, 1000, picture.attributes().encoded());

    cbr::FoundFile movie;
    movie.setOffset(512 * 5000);
    // Past what 4 bytes can hold, so the size is written as four 0xFF bytes followed by the full
    // 8-byte value.
    movie.setSize((uint64_t(1) << 32) + 5);
    movie.set(cbr::found_key::kName, std::string(250, 'n'));
    movie.setType("mov");
    found.push_back(movie);
    // 255 is the first length that no longer fits the one-byte form. If the attribute encoding
    // ever became shorter, this would report that the sample had stopped covering the long form.
    // It is an EXPECT because ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_GE(movie.attributes().encoded().size(), 255u);
    parts.addFound(512 * 5000, (uint64_t(1) << 32) + 5, movie.attributes().encoded());
  }

  std::string image() const { return parts.build(); }
};

// Keeps the map's own iteration order, so comparing two results checks the sectors and their order
// but not the evidence stored under them.
std::vector<uint32_t> keysOf(const ScanEvidenceMap& map) {
  std::vector<uint32_t> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// Compares the sectors of each map first, then the stored values. Many of those are literals
// repeated from Sample's constructor, so a change there has to be made here too.
void expectSameScan(const ScanImage& loaded, const Sample& sample) {
  EXPECT_EQ(loaded.description, sample.description);
  EXPECT_EQ(loaded.scannedFrom, sample.scannedFrom);
  EXPECT_EQ(loaded.scannedCount, sample.scannedCount);
  const ScanResults& a = loaded.results;
  const ScanResults& b = sample.results;
  EXPECT_EQ(keysOf(a.partitionTables), keysOf(b.partitionTables));
  EXPECT_EQ(keysOf(a.bootSectors), keysOf(b.bootSectors));
  EXPECT_EQ(keysOf(a.fatStarts), keysOf(b.fatStarts));
  EXPECT_EQ(keysOf(a.directoryRuns), keysOf(b.directoryRuns));
  EXPECT_EQ(keysOf(a.specialRecords), keysOf(b.specialRecords));
  EXPECT_EQ(keysOf(a.recordRuns), keysOf(b.recordRuns));
  const PartitionEntry& entry = a.partitionTables.at(0).partitionTable.entries[3];
  EXPECT_EQ(entry.type, 0x07);
  EXPECT_EQ(entry.startLba, 4000000u);
  EXPECT_EQ(entry.sectors, 90000u);
  EXPECT_TRUE(a.bootSectors.at(2048).bootParams == b.bootSectors.at(2048).bootParams);
  EXPECT_TRUE(a.bootSectors.at(4000000).bootParams == b.bootSectors.at(4000000).bootParams);
  EXPECT_EQ(a.fatStarts.at(2080).fatKind, kFat32);
  const DirectoryRun& run = a.directoryRuns.at(6064).directoryRun;
  EXPECT_EQ(run.sectors, 4u);
  EXPECT_TRUE(run.subdirectoryHead);
  EXPECT_FALSE(run.continues);
  EXPECT_EQ(run.ownCluster, 5u);
  EXPECT_EQ(run.maxCluster, 9u);
  // Sample stores a single special record and a single record run, so begin() is that entry and
  // its long key need not be repeated.
  const SpecialFileRecord& mft = a.specialRecords.begin()->second.specialRecord;
  EXPECT_EQ(mft.kind, SpecialFileRecord::kMft);
  EXPECT_EQ(mft.dataLcn, 4u);
  EXPECT_EQ(mft.dataSize, 65536u);
  EXPECT_EQ(a.recordRuns.begin()->second.recordRun.sectorsPerRecord, 2);
  EXPECT_EQ(a.recordRuns.begin()->second.recordRun.count, 10u);
  EXPECT_EQ(a.unreadable.ranges(), b.unreadable.ranges());
  EXPECT_EQ(loaded.foundFiles, sample.found);
}

TEST(ScanImageTest, WrittenByteForByteAsTheFormatSaysAndReadBack) {
  // An empty description has length 0; a count from 2^32 - 1 on takes the long form.
  const Sample samples[] = {Sample("", 0, 0), Sample("Disk 4: WDC WD5000 (500 GB)", 7, 4294967295u),
                            Sample("x", uint64_t(1) << 40, uint64_t(1) << 33)};
  // The second sample's count, 2^32 - 1, equals the all-ones mark itself, so it takes 4 + 8 bytes;
  // in the third both the start and the count are beyond 32 bits.
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.description);
    std::string written;
    ASSERT_TRUE(writeScanImage(sample.description, sample.scannedFrom, sample.scannedCount, sample.results,
                               sample.found, written));
    const std::string expected = sample.image();
    EXPECT_EQ(written, expected);

    ScanImage loaded;
    // Parses the hand-built bytes, not the writer's output, so a mistake shared by writer and
    // reader cannot cancel out.
    parseScanImage(bytesOf(expected), expected.size(), loaded);
    expectSameScan(loaded, sample);
  }
}

TEST(ScanImageTest, CodedIntegersSwitchToTheLongFormAtAllOnes) {
  struct Case {
    void (*write)(Serializer&, uint64_t);
    uint64_t (*read)(Unserializer&);
    unsigned width;
  };
  const Case cases[] = {
      {writeCodedU8, readCodedU8, 1}, {writeCodedU16, readCodedU16, 2}, {writeCodedU32, readCodedU32, 4}};
  for (const Case& c : cases) {
    // For width 1 this is 255: 254 is written as one byte, while 255 and 256 take 0xFF and 8 more
    // bytes, 9 in all. The widest shift is 32, well within 64 bits.
    const uint64_t allOnes = (uint64_t(1) << (8 * c.width)) - 1;
    for (uint64_t value : {uint64_t(0), allOnes - 1, allOnes, allOnes + 1, UINT64_MAX}) {
      std::string out;
      Serializer serializer(&out, kMaxScanImageBytes);
      c.write(serializer, value);
      EXPECT_EQ(out, coded(value, c.width)) << c.width << ' ' << value;
      EXPECT_EQ(out.size(), value < allOnes ? c.width : c.width + 8);
      Unserializer in(bytesOf(out), out.size());
      EXPECT_EQ(c.read(in), value);
      // The reader must consume the mark and the 8 bytes exactly, or whatever follows in an image
      // would be read from the wrong place.
      EXPECT_EQ(in.position(), out.size());
    }
  }
}

TEST(ScanImageTest, AnImageLargerThanTheLimitIsNotWritten) {
  const Sample sample("disk", 0, 100);
  const std::string expected = sample.image();
  std::string written;
  // The limit is inclusive: an image of exactly that many bytes is written, and one byte less
  // makes the writer fail.
  EXPECT_TRUE(writeScanImage(sample.description, 0, 100, sample.results, sample.found, written, expected.size()));
  EXPECT_FALSE(writeScanImage(sample.description, 0, 100, sample.results, sample.found, written, expected.size() - 1));
  // The string still held the whole image from the first call, so this also shows that the failed
  // call did not leave that image in place.
  EXPECT_LT(written.size(), expected.size());
}

TEST(ScanImageTest, EveryTruncatedImageIsRefused) {
  const std::string image = Sample("disk", 0, 100).image();
  // The image ends with the last file's attributes, so each shorter length cuts into something the
  // format requires. The remaining bytes are still in memory; the reader has to go by the length
  // it is given.
  for (size_t length = 0; length < image.size(); ++length) {
    ScanImage loaded;
    EXPECT_THROW(parseScanImage(bytesOf(image), length, loaded), ScanImageError) << length;
  }
}

TEST(ScanImageTest, BytesAfterTheLastFoundFileAreIgnored) {
  const Sample sample("disk", 0, 100);
  const std::string image = sample.image() + "trailing bytes";
  ScanImage loaded;
  // The found-file count tells the reader where to stop, so the extra text neither fails the parse
  // nor changes the result.
  parseScanImage(bytesOf(image), image.size(), loaded);
  expectSameScan(loaded, sample);
}

TEST(ScanImageTest, EvidenceNoScannerCouldHaveFoundIsRefused) {
  struct Case {
    const char* what;
    // A std::function, because some of the changes capture kHuge and a capturing lambda does not
    // convert to a plain function pointer.
    std::function<void(ImageParts&)> change;
    const char* reason;  // a part of the error's text; the counts fail at whatever comes next
  };
  const uint64_t kHuge = UINT64_MAX;
  // Values sit at or just past a bound where there is one. The scanned range is 2 + (2^64 - 2),
  // which wraps to 0. The directory run ends at 0xFFFFFFF0 + 0x11 = 2^32 + 1, and the record run
  // at 0x80000000 + 8 * 0x10000001 = 2^32 + 8.
  const Case cases[] = {
      {"version 3", [](ImageParts& p) { p.version = 3; }, "version"},
      {"version 5", [](ImageParts& p) { p.version = 5; }, "version"},
      {"scanned range past 64 bits", [&](ImageParts& p) { p.scannedFrom = 2, p.scannedCount = kHuge - 1; },
       "scanned range"},
      {"boot record of kind 0", [](ImageParts& p) { p.add(kBootSectors, 9, le(0, 1)); }, "boot kind"},
      {"boot record of kind 3", [](ImageParts& p) { p.add(kBootSectors, 9, le(3, 1)); }, "boot kind"},
      {"FAT clusters of no sectors", [](ImageParts& p) { p.add(kBootSectors, 9, fatBoot(0)); }, "FAT cluster"},
      {"FAT clusters past a byte", [](ImageParts& p) { p.add(kBootSectors, 9, fatBoot(256)); }, "FAT cluster"},
      {"NTFS clusters of 129 sectors", [](ImageParts& p) { p.add(kBootSectors, 9, ntfsBoot(129)); }, "NTFS cluster"},
      {"FAT kind 0", [](ImageParts& p) { p.add(kFatStarts, 9, le(0, 1)); }, "FAT kind"},
      {"FAT kind 5", [](ImageParts& p) { p.add(kFatStarts, 9, le(5, 1)); }, "FAT kind"},
      {"directory run of no sectors", [](ImageParts& p) { p.add(kDirectoryRuns, 9, directoryRun(0)); },
       "directory run"},
      {"directory run past sector 2^32", [](ImageParts& p) { p.add(kDirectoryRuns, 0xFFFFFFF0u, directoryRun(0x11)); },
       "directory run"},
      {"special record of kind 0", [](ImageParts& p) { p.add(kSpecialRecords, 9, specialRecord(0)); },
       "special record"},
      {"special record of kind 4", [](ImageParts& p) { p.add(kSpecialRecords, 9, specialRecord(4)); },
       "special record"},
      {"records of 3 sectors", [](ImageParts& p) { p.add(kRecordRuns, 9, recordRun(3, 1)); }, "FILE records"},
      {"records of 16 sectors", [](ImageParts& p) { p.add(kRecordRuns, 9, recordRun(16, 1)); }, "FILE records"},
      {"record run of no records", [](ImageParts& p) { p.add(kRecordRuns, 9, recordRun(2, 0)); }, "FILE records"},
      {"record run past sector 2^32", [](ImageParts& p) { p.add(kRecordRuns, 0x80000000u, recordRun(8, 0x10000001)); },
       "FILE records"},
      {"unreadable block of part of a range", [](ImageParts& p) { p.unreadable = be32(5) + "abc"; },
       "unreadable block"},
      {"found file off a sector boundary", [](ImageParts& p) { p.addFound(1000, 10, ""); }, "found file"},
      {"found file at sector 2^32", [](ImageParts& p) { p.addFound(uint64_t(512) << 32, 10, ""); }, "found file"},
      {"found files out of order", [](ImageParts& p) { p.addFound(1024, 1, ""), p.addFound(512, 1, ""); },
       "out of order"},
      {"two found files at one sector", [](ImageParts& p) { p.addFound(512, 1, ""), p.addFound(512, 1, ""); },
       "out of order"},
      // Counts that would ask for far more than the image holds.
      {"evidence count with no entries", [](ImageParts& p) { p.counts[kFatStarts] = 0xFFFFFFFFu; }, ""},
      {"found-file count with no files", [&](ImageParts& p) { p.foundCount = kHuge; }, "Unserializer"},
  };
  for (const Case& c : cases) {
    // Starts from an otherwise empty version 4 image, so the one change is what gets it refused.
    ImageParts parts;
    c.change(parts);
    const std::string image = parts.build();
    ScanImage loaded;
    try {
      parseScanImage(bytesOf(image), image.size(), loaded);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ScanImageError& error) {
      // The text is checked so that a case cannot pass by being refused for another reason. An
      // empty reason is found in any text, so there any ScanImageError will do.
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

// Lengths near 2^64 must not wrap the test against what is left, nor size anything.
TEST(ScanImageTest, LengthsPastTheImageAreRefusedBeforeAnythingIsSized) {
  const std::string allOnes16 = coded(UINT64_MAX, 2);
  // Six zero counts of 4 bytes each: no evidence in any map, which brings the reader straight to
  // the unreadable block.
  const std::string evidence = std::string(6 * 4, '\0');
  // Everything before the oversized length is valid, so that length is what gets refused.
  // 0xFFFFFFF8 is a multiple of 8, so it cannot be turned down merely as part of a range.
  const std::string images[] = {
      // The description's length.
      coded(4, 2) + allOnes16 + coded(0, 4) + coded(0, 4) + "some bytes",
      // The unreadable block's length.
      coded(4, 2) + coded(0, 2) + coded(0, 4) + coded(0, 4) + evidence + le(0xFFFFFFF8u, 4) + "8 bytes.",
      // A found file's attribute length.
      coded(4, 2) + coded(0, 2) + coded(0, 4) + coded(0, 4) + evidence + le(0, 4) + coded(1, 4) + le(512, 8) +
          coded(1, 4) + coded(UINT64_MAX, 1) + "attributes",
  };
  for (const std::string& image : images) {
    ScanImage loaded;
    // The images are 30, 48 and 75 bytes long, so the size in the message tells which one failed.
    EXPECT_THROW(parseScanImage(bytesOf(image), image.size(), loaded), ScanImageError) << image.size();
  }
}

}  // namespace
