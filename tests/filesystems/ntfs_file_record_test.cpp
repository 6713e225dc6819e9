// FILE records and the file parser over mkntfs volumes filled with ntfscp and ntfs-3g,
// checked against what sleuthkit's fls, istat and icat say about the same images, and
// over records forged to be hostile.
#include "filesystems/ntfs/ntfs_file_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "fat_fixtures.h"
#include "scan/boot_sector.h"
#include "support/log_capture.h"
#include "tree/tree_records.h"

namespace {

using disk_fixtures::q;
using fat_fixtures::MemorySource;

// The same bytes go to ntfscp as a file name and serve as a key into the fls listing, so the
// character must survive the trip to UTF-16 and back.
constexpr char kNonBmpName[] = "clef \xF0\x9D\x84\x9E note.txt";  // U+1D11E, a surrogate pair in UTF-16

// One volume shared by the tests of a suite.
struct NtfsImage {
  // The image and everything the tools write beside it lie in this directory, so it has to live as
  // long as the volume.
  TempDir dir;
  std::string image;
  // The whole image held in memory; the drives read through its driver and dataOf takes expected
  // bytes straight from its buffer.
  std::unique_ptr<MemorySource> source;
  NTFS_FS_PARAMS params;
  // Stays false when the tools fail or the boot sector is not accepted, and the fixtures check it
  // before they build a drive.
  bool ready = false;
};

// Makes a 16 MiB volume with 512-byte sectors and 4 KiB clusters. The 6-byte small.txt is small
// enough to stay resident in its record, while the 20000 bytes of data.bin need 5 clusters. The
// fixed random seed gives the same content on each run.
bool fillBasicVolume(const std::string& dir, const std::string& image) {
  const std::string i = q(image);
  return disk_fixtures::runTools(
      "cd " + q(dir) + "\ntruncate -s 16M " + i + "\nmkntfs -F -Q -s 512 -c 4096 " + i + " >/dev/null 2>&1\n" +
      "echo hello > small.txt\n"
      "python3 -c 'import random, sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(20000))' > data.bin\n"
      "echo clef > note.txt\n"
      "ntfscp " +
      i +
      " small.txt small.txt >/dev/null 2>&1\n"
      "ntfscp " +
      i +
      " data.bin data.bin >/dev/null 2>&1\n"
      "ntfscp " +
      i + " note.txt " + q(kNonBmpName) + " >/dev/null 2>&1\n");
}

// A sparse file written one cluster in two through ntfs-3g: its mapping pairs outgrow
// the base record, so $DATA is split over records named by an $ATTRIBUTE_LIST.
bool fillAttributeListVolume(const std::string& dir, const std::string& image) {
  // Cluster k is written at byte k * 8192, so data falls on the even VCNs 0 to 598 with a hole
  // after each but the last, and the file ends at 299 * 8192 + 4096 = 2453504 bytes. The fill byte
  // k % 251 + 1 is never zero, so a written cluster cannot be mistaken for a hole.
  const std::string i = q(image);
  const std::string mnt = q(dir + "/mnt");
  // The script's status is saved before the unmount, so the volume is unmounted even when writing
  // failed, and the failure is still what the caller gets.
  return disk_fixtures::runTools(
      "cd " + q(dir) + "\ntruncate -s 16M " + i + "\nmkntfs -F -Q -s 512 -c 4096 " + i + " >/dev/null 2>&1\n" +
      "mkdir -p " + mnt + "\nntfs-3g " + i + " " + mnt + " || exit 1\n" +
      "python3 -c \"import os\nf=os.open('mnt/holes.bin', os.O_WRONLY | os.O_CREAT)\n"
      "for k in range(300): os.pwrite(f, bytes([k % 251 + 1]) * 4096, k * 8192)\nos.close(f)\"\n"
      "status=$?\nfusermount -u " +
      mnt + "\nexit $status\n");
}

void openImage(NtfsImage& volume) {
  volume.source.reset(new MemorySource(fat_fixtures::readWholeFile(volume.image)));
  // The length is tested first because the boot sector parser is handed a bare pointer to the
  // first 512 bytes.
  volume.ready =
      volume.source->bytes.size() >= 512 && ntfsFsParamsFromBootSector(0, volume.source->bytes.data(), volume.params);
}

// The inode of each name `fls -p` lists in the root (default streams only).
std::map<std::string, uint64_t> rootListing(const std::string& image) {
  std::map<std::string, uint64_t> out;
  std::istringstream lines(commandOutput("fls -p " + q(image)));
  // Matches rows such as "r/r 64-128-2:", a tab and the name, and captures the 64. A deleted entry
  // has a "*" before its number and does not match, nor does a type shown in upper case.
  const std::regex row(R"(^[a-z-]/[a-z-] (\d+)(-\d+-\d+)?:\t(.*)$)");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    // A colon in the name marks a named stream, such as "$BadClus:$Bad", which shares its inode
    // with the file and would add a second entry for it.
    if (std::regex_match(line, m, row) && m[3].str().find(':') == std::string::npos) {
      out[m[3].str()] = std::stoull(m[1].str());
    }
  }
  return out;
}

// The size istat gives the unnamed $DATA; -1 without one.
int64_t istatDataSize(const std::string& image, uint64_t inode) {
  std::istringstream lines(commandOutput("istat " + q(image) + " " + std::to_string(inode)));
  const std::regex row(R"(^Type: \$DATA \(128-\d+\)\s+Name: N/A\s+.*size: (\d+).*$)");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) return std::stoll(m[1].str());
  }
  // Directories end up here, since they have no unnamed $DATA, so callers must not compare this
  // value with an element's size of 0.
  return -1;
}

// The runs `istat -r` lists for the unnamed $DATA, physically adjacent ones joined.
Runlist istatDataRuns(const std::string& image, uint64_t inode) {
  std::istringstream lines(commandOutput("istat -r " + q(image) + " " + std::to_string(inode)));
  const std::regex start(R"(^Type: \$DATA \(128-\d+\)\s+Name: N/A.*$)");
  const std::regex run(R"(^\s*Starting address: (\d+), length: (\d+).*$)");
  Runlist out;
  bool inData = false;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("Type:", 0) == 0) {
      // Each "Type:" line turns collecting on or off, so the runs of a later attribute are not
      // added to those of $DATA.
      inData = std::regex_match(line, start);
    } else if (inData && std::regex_match(line, m, run)) {
      const uint64_t lcn = std::stoull(m[1].str()), length = std::stoull(m[2].str());
      // Runs {100, 4} and {104, 2} become {100, 6}. The result is compared extent by extent with
      // the parser's runlist, where a run left in two parts would count as a difference.
      if (!out.empty() && out.back().lcn + out.back().clusters == lcn) {
        out.back().clusters += length;
        out.back().clustersOnDisk += length;
      } else {
        out.push_back(RunlistExtent{lcn, length, length});
      }
    }
  }
  return out;
}

// The bytes a plain-and-sparse descriptor describes, read from the image.
std::vector<uint8_t> dataOf(const NtfsImage& volume, const NtfsDataDescriptor& d, NtfsFileParser& parser) {
  // Builds the content from the descriptor alone, so comparing it with icat tests the descriptor
  // and not the data readers. Compressed extents are not handled.
  std::vector<uint8_t> out;
  if (d.resident) {
    // A resident value is taken from the parser's record cache, so the file the descriptor came
    // from must still be the loaded one.
    const uint8_t* record = parser.recordsCache().recordData(d.recordNumber, true);
    return std::vector<uint8_t>(record + d.valueOffset, record + d.valueOffset + d.size);
  }
  const uint64_t clusterBytes = volume.params.sectorsPerCluster * 512;
  for (const RunlistExtent& e : d.runlist) {
    for (uint64_t c = 0; c < e.clusters; ++c) {
      // A hole has no place on disk, so its lcn must not be turned into an offset in the image.
      if (e.isSparse()) {
        out.insert(out.end(), clusterBytes, 0);
      } else {
        // Cluster 0 is byte 0 of the image, because the volume was made directly on the file
        // without a partition in front.
        const uint8_t* at = volume.source->bytes.data() + (e.lcn + c) * clusterBytes;
        out.insert(out.end(), at, at + clusterBytes);
      }
    }
  }
  // Drops the slack of the last cluster: data.bin yields 5 * 4096 = 20480 bytes, of which the last
  // 480 are cut.
  out.resize(d.size);
  return out;
}

// The image is made once for the suite and shared, so tests must leave it unchanged. Each test
// gets its own drive and parser, which keeps loaded records and cached descriptors from passing
// between tests.
class NtfsBasicVolumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    volume_ = new NtfsImage;
    volume_->image = volume_->dir.path() + "/ntfs.img";
    // A failure here is not reported at once; it leaves ready false, and SetUp then fails each
    // test before anything uses the missing source.
    if (fillBasicVolume(volume_->dir.path(), volume_->image)) openImage(*volume_);
  }
  static void TearDownTestSuite() {
    delete volume_;
    // The pointer is shared with the derived fixture, whose suite assigns it anew; suites run one
    // after another, so only one image is held at a time.
    volume_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(volume_->ready);
    // The parser keeps a raw pointer to the drive, so the drive is made first here and, being
    // declared first, is destroyed last.
    drive_.reset(new NTFSDrive(volume_->source->driver, volume_->params, nullptr));
    parser_.reset(new NtfsFileParser(drive_.get()));
    // Record numbers can be turned into disk addresses only once the $MFT's own runlist is known,
    // so this precedes any load.
    ASSERT_TRUE(parser_->loadMftRunlist(false));
  }

  static NtfsImage* volume_;
  std::unique_ptr<NTFSDrive> drive_;
  std::unique_ptr<NtfsFileParser> parser_;
};
NtfsImage* NtfsBasicVolumeTest::volume_ = nullptr;

TEST_F(NtfsBasicVolumeTest, MftRunlistEqualsIstat) {
  // istat lists the runs up to the data size; the runlist also holds the allocated
  // clusters beyond it.
  const Runlist expected = istatDataRuns(volume_->image, 0);
  ASSERT_FALSE(expected.empty());
  const uint64_t clusterBytes = volume_->params.sectorsPerCluster * 512;
  const int64_t size = istatDataSize(volume_->image, 0);
  ASSERT_GT(size, 0);
  // Rounded up, since a partly used last cluster still appears in istat's runs: with 4096-byte
  // clusters a size of 5000 gives 2.
  const uint64_t used = (uint64_t(size) + clusterBytes - 1) / clusterBytes;
  // Cuts a runlist after its first used clusters, working on copies. With used = 7, a single
  // extent of 16 clusters at lcn 4 comes out as 7 clusters at lcn 4, and extents past that point
  // are dropped.
  auto upToSize = [used](Runlist runlist) {
    uint64_t vcn = 0;
    Runlist out;
    for (RunlistExtent e : runlist) {
      if (vcn >= used) break;
      e.clusters = e.clustersOnDisk = std::min(e.clusters, used - vcn);
      vcn += e.clusters;
      out.push_back(e);
    }
    return out;
  };
  EXPECT_EQ(upToSize(parser_->mftRunlist()), expected);
  // The cache counts records over the whole allocation, not just the data size. The equality is
  // exact because a 4096-byte cluster holds four whole 1024-byte records.
  EXPECT_EQ(parser_->recordsCache().recordCount() * 1024,
            ntfs::runlistClusterCount(parser_->mftRunlist()) * clusterBytes);
  // The mirror's record 0 describes the same $MFT.
  NtfsFileParser fromMirror(drive_.get());
  ASSERT_TRUE(fromMirror.loadMftRunlist(true));
  EXPECT_EQ(fromMirror.mftRunlist(), parser_->mftRunlist());
}

TEST_F(NtfsBasicVolumeTest, RecordsGiveTheNamesAndSizesIstatShows) {
  const std::map<std::string, uint64_t> listing = rootListing(volume_->image);
  // Without these names an empty or misread listing would let the loop below pass having checked
  // nothing.
  ASSERT_TRUE(listing.count("$MFT") && listing.count("small.txt") && listing.count("data.bin") &&
              listing.count(kNonBmpName))
      << listing.size();
  for (const auto& [name, inode] : listing) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(parser_->load(inode));
    tree::Element element;
    ASSERT_TRUE(parser_->makeNode(element));
    EXPECT_EQ(element.name(), name);
    EXPECT_EQ(element.address(), 5u);  // the root directory is every entry's parent
    EXPECT_FALSE(element.hasFlag(tree::DELETED));
    const int64_t size = istatDataSize(volume_->image, inode);
    if (element.hasFlag(tree::DIRECTORY)) {
      EXPECT_EQ(element.size(), 0u);
    } else {
      EXPECT_EQ(int64_t(element.size()), size);
    }
    // The number stored inside the record must agree with the one asked for, which shows that the
    // $MFT runlist led to the right place.
    EXPECT_EQ(parser_->storedRecordNumber(), inode);
  }
}

TEST_F(NtfsBasicVolumeTest, DataDescriptorsReadWhatIcatReads) {
  const std::map<std::string, uint64_t> listing = rootListing(volume_->image);
  // One resident value, one ordinary file in clusters, and the $MFT, whose own data is described
  // by its record 0.
  for (const char* name : {"small.txt", "data.bin", "$MFT"}) {
    SCOPED_TRACE(name);
    const uint64_t inode = listing.at(name);
    ASSERT_TRUE(parser_->load(inode));
    NtfsDataDescriptor d;
    ASSERT_TRUE(parser_->dataDescriptor(d));
    EXPECT_EQ(d.resident, std::string(name) == "small.txt");
    const std::vector<uint8_t> data = dataOf(*volume_, d, *parser_);
    const std::string icat = commandOutput("icat " + q(volume_->image) + " " + std::to_string(inode));
    EXPECT_EQ(std::string(data.begin(), data.end()), icat);
  }
}

TEST_F(NtfsBasicVolumeTest, UnreadableSectorsMarkTheFilesTheyTouch) {
  const std::map<std::string, uint64_t> listing = rootListing(volume_->image);
  ASSERT_TRUE(parser_->load(listing.at("data.bin")));
  NtfsDataDescriptor data;
  ASSERT_TRUE(parser_->dataDescriptor(data));
  ASSERT_TRUE(parser_->load(listing.at("small.txt")));
  NtfsDataDescriptor small;
  ASSERT_TRUE(parser_->dataDescriptor(small));
  // The value may start in the record's second sector: an offset of 600 would add 600 / 512 = 1 to
  // the record's first LBA.
  const uint64_t smallLba = parser_->recordLba(small.recordNumber) + small.valueOffset / 512;
  // A sector of data.bin's first cluster, and the sector holding small.txt's value
  // (inside the $MFT). $UpCase touches neither.
  UnreadableSectors unreadable;
  // The fourth of the first cluster's eight sectors, so the check is made with damage that is not
  // at the start of an extent.
  const uint64_t dataLba = drive_->clusterToLba(data.runlist.front().lcn) + 3;
  // Which of the two files lies lower on disk is up to mkntfs, so the sectors are put in ascending
  // order here and committed before a drive uses them.
  unreadable.addSector(uint32_t(std::min(smallLba, dataLba)));
  unreadable.addSector(uint32_t(std::max(smallLba, dataLba)));
  unreadable.commit();
  NTFSDrive drive(volume_->source->driver, volume_->params, &unreadable);
  NtfsFileParser parser(&drive);
  // The runlist already found is handed over, so this parser needs no bootstrap through an $MFT
  // that now has an unreadable sector.
  parser.setMftRunlist(parser_->mftRunlist());
  for (const char* name : {"data.bin", "small.txt", "$MFT", "$UpCase"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(parser.load(listing.at(name)));
    tree::Element element;
    ASSERT_TRUE(parser.makeNode(element));
    // $MFT is flagged because small.txt's record, with the bad sector in it, is part of the $MFT's
    // own data.
    EXPECT_EQ(element.hasFlag(tree::HAS_UNREADABLE), std::string(name) != "$UpCase");
  }
  // Only the sectors that hold data count: with a size of one sector the first
  // cluster's fourth sector is not reached.
  EXPECT_FALSE(parser.overlapsUnreadable(NtfsDataDescriptor{512, false, 0, 0, data.runlist}));
}

TEST_F(NtfsBasicVolumeTest, RecordLbaPlacesRecordsInTheMft) {
  const uint64_t mftLba = drive_->clusterToLba(parser_->mftRunlist().front().lcn);
  EXPECT_EQ(parser_->recordLba(0), mftLba);
  // Record 3 still lies in the first extent, as one 4 KiB cluster holds records 0 to 3, so its
  // place is a plain multiple of the record size.
  EXPECT_EQ(parser_->recordLba(3), mftLba + 3 * volume_->params.sectorsPerFileRecord);
  // Valid numbers end at the count less one; the count itself already gets the all-ones value that
  // stands for no address.
  EXPECT_EQ(parser_->recordLba(parser_->recordsCache().recordCount()), ~uint64_t(0));
}

TEST_F(NtfsBasicVolumeTest, ForgedRecordNumbersFailAtOnce) {
  const uint64_t count = parser_->recordsCache().recordCount();
  // From the first number past the end up to the largest a 48-bit record reference can hold, and
  // then all ones, where multiplying by the record size would wrap around.
  for (uint64_t forged : {count, count + 1, uint64_t(1) << 47, (uint64_t(1) << 48) - 1, ~uint64_t(0)}) {
    LogCapture log;
    EXPECT_FALSE(parser_->load(forged)) << forged;
    EXPECT_NE(log.text().find("NtfsFileRecordsCache(96): " + std::to_string(forged)), std::string::npos);
    EXPECT_NE(log.text().find("NtfsFileParser(90): "), std::string::npos);
    EXPECT_EQ(parser_->recordLba(forged), ~uint64_t(0));
  }
  Bitmap bitmap(4);
  parser_->markRecords(bitmap);  // nothing loaded, nothing marked
  EXPECT_EQ(bitmap.count(), 0u);
}

TEST_F(NtfsBasicVolumeTest, ExtentsOutsideTheVolumeAreRefused) {
  // A volume that claims fewer clusters than the files use: their runs now end outside.
  NTFS_FS_PARAMS small = volume_->params;
  NtfsFileParser full(drive_.get());
  ASSERT_TRUE(full.loadMftRunlist(false));
  ASSERT_TRUE(full.load(rootListing(volume_->image).at("data.bin")));
  NtfsDataDescriptor d;
  ASSERT_TRUE(full.dataDescriptor(d));
  // The drive counts whole clusters only. If data.bin starts at cluster 100, this gives 801
  // sectors, hence clusters 0 to 99, and the file's very first cluster is already outside.
  small.totalSectors = d.runlist.front().lcn * small.sectorsPerCluster + 1;
  NTFSDrive cut(volume_->source->driver, small, nullptr);
  NtfsFileParser parser(&cut);
  // The full volume's $MFT runlist is passed on so that the record still loads and the refusal
  // comes from the file's own extents.
  parser.setMftRunlist(full.mftRunlist());
  ASSERT_TRUE(parser.load(rootListing(volume_->image).at("data.bin")));
  LogCapture log;
  EXPECT_FALSE(parser.dataDescriptor(d));
  EXPECT_NE(log.text().find("Invalid Runlist: "), std::string::npos);
  EXPECT_NE(log.text().find("NtfsFileParser(241)"), std::string::npos);
}

TEST_F(NtfsBasicVolumeTest, WrongBaseRecordIsReported) {
  const uint64_t inode = rootListing(volume_->image).at("small.txt");
  bool notInUse = false;
  LogCapture log;
  // small.txt's record is a base record, so its base reference is 0. Asking for it as an extension
  // of record 7 must fail, and the log line gives the 0 that was found.
  EXPECT_FALSE(parser_->recordsCache().load(inode, 7, notInUse));
  EXPECT_NE(log.text().find("NtfsFileRecordsCache(70): 0"), std::string::npos);
}

TEST_F(NtfsBasicVolumeTest, NewMftRunlistForgetsCachedDescriptors) {
  const uint64_t inode = rootListing(volume_->image).at("data.bin");
  ASSERT_TRUE(parser_->load(inode));
  NtfsDataDescriptor d;
  ASSERT_TRUE(parser_->dataDescriptor(d));
  Runlist shifted = parser_->mftRunlist();
  // One cluster holds four records, so within this extent number n now reads what was record n +
  // 4.
  shifted.front().lcn += 1;  // the same record numbers now name other records
  parser_->setMftRunlist(shifted);
  LogCapture log;
  // Either outcome is accepted: the load may fail, or another record may load. What must not
  // happen is getting the earlier descriptor back for the same number.
  if (parser_->load(inode)) {
    NtfsDataDescriptor again;
    EXPECT_FALSE(parser_->dataDescriptor(again) && again.runlist == d.runlist);
  }
}

class NtfsAttributeListVolumeTest : public NtfsBasicVolumeTest {
 protected:
  // Hides the base fixture's function of the same name, so this suite gets the sparse volume; the
  // inherited TearDownTestSuite frees it.
  static void SetUpTestSuite() {
    volume_ = new NtfsImage;
    volume_->image = volume_->dir.path() + "/ntfs.img";
    if (fillAttributeListVolume(volume_->dir.path(), volume_->image)) openImage(*volume_);
  }
  void SetUp() override {
    // Mounting with ntfs-3g may be impossible on a machine, which skips the test instead of
    // failing it. The check must precede the base SetUp, which asserts the same flag.
    if (!volume_->ready) GTEST_SKIP() << "ntfs-3g could not make the volume";
    NtfsBasicVolumeTest::SetUp();
  }
};

TEST_F(NtfsAttributeListVolumeTest, SplitDataParsesInVcnOrder) {
  const uint64_t inode = rootListing(volume_->image).at("holes.bin");
  const std::string istat = commandOutput("istat " + q(volume_->image) + " " + std::to_string(inode));
  // If the data had stayed in the base record, the rest of the test would show nothing about split
  // attributes.
  ASSERT_NE(istat.find("$ATTRIBUTE_LIST"), std::string::npos) << "no attribute list was made";
  ASSERT_TRUE(parser_->load(inode));
  EXPECT_GT(parser_->recordsCache().recordNumbers().size(), 1u);
  tree::Element element;
  LogCapture log;
  ASSERT_TRUE(parser_->makeNode(element)) << log.text();
  EXPECT_EQ(element.name(), "holes.bin");
  EXPECT_EQ(int64_t(element.size()), istatDataSize(volume_->image, inode));
  NtfsDataDescriptor d;
  ASSERT_TRUE(parser_->dataDescriptor(d));
  const std::vector<uint8_t> data = dataOf(*volume_, d, *parser_);
  const std::string icat = commandOutput("icat " + q(volume_->image) + " " + std::to_string(inode));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of about 2.4 MB
  // each.
  EXPECT_TRUE(std::string(data.begin(), data.end()) == icat);

  // The pieces decode in VCN order whatever order they are handed over in; a gap
  // between them is refused.
  std::vector<NtfsCachedAttribute> pieces;
  parser_->recordsCache().findAttributes(pieces, kNtfsDataAttribute, nullptr, 0);
  // Each data run needs at least 3 bytes of mapping pairs and each hole 2, so 300 runs and 299
  // holes take at least 1498 bytes, more than one 1024-byte record can hold.
  ASSERT_EQ(pieces.size(), 2u);
  std::reverse(pieces.begin(), pieces.end());
  NtfsDataDescriptor reversed;
  ASSERT_TRUE(parser_->buildDataDescriptor(reversed, pieces));
  EXPECT_EQ(reversed.runlist, d.runlist);
  // After the reversal the front piece is the later one. Starting it one VCN further on leaves a
  // cluster that neither piece describes.
  pieces.front().startVcn += 1;
  {
    LogCapture gap;
    EXPECT_FALSE(parser_->buildDataDescriptor(reversed, pieces));
    EXPECT_NE(gap.text().find("NtfsFileParser(209)"), std::string::npos);
  }

  Bitmap bitmap(parser_->recordsCache().recordCount());
  parser_->markRecords(bitmap);
  EXPECT_TRUE(bitmap.get(inode));
  // Together with the size taken from recordNumbers, this shows that each record of the file is
  // marked once and no other record is.
  EXPECT_EQ(bitmap.count(), parser_->recordsCache().recordNumbers().size());
}

// ---- hand-made values ----

using Bytes = std::vector<uint8_t>;

// Stores the value low byte first, as NTFS does; the vector must already reach past the last byte
// written.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Builds one unnamed $ATTRIBUTE_LIST entry. It is always 32 bytes long, while the length argument
// sets only what the entry claims, so a case can make the two disagree. The type's upper 16 bits
// stay zero.
Bytes listEntry(uint32_t type, uint64_t startVcn, uint64_t record, uint16_t length = 32) {
  Bytes e(32, 0);
  e[0] = uint8_t(type);
  e[1] = uint8_t(type >> 8);
  put16(e, 4, length);
  put64(e, 8, startVcn);
  put64(e, 16, record | (uint64_t(3) << 48));  // the sequence number goes
  return e;
}

TEST(NtfsAttributeListTest, PiecesComeOutInVcnOrder) {
  Bytes value;
  // The 0x80 pieces are given as VCN 300, 0, 120, with other types around and between them, so
  // neither the input order nor the record numbers alone yield the expected result.
  for (const Bytes& e : {listEntry(0x10, 0, 40), listEntry(0x80, 300, 42), listEntry(0x80, 0, 40),
                         listEntry(0x80, 120, 41), listEntry(0x30, 0, 43)}) {
    value.insert(value.end(), e.begin(), e.end());
  }
  std::vector<NtfsCachedAttribute> out;
  ASSERT_TRUE(NtfsFileParser::parseAttributeList(out, ConstArray(value.data(), uint32_t(value.size()))));
  // Entries of other types must be kept as well; sorting may move them but not drop them.
  ASSERT_EQ(out.size(), 5u);
  std::vector<std::pair<uint64_t, uint64_t>> data;
  for (const NtfsCachedAttribute& a : out) {
    if (a.type == 0x80) data.push_back({a.startVcn, a.recordNumber});
  }
  EXPECT_EQ(data, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 40}, {120, 41}, {300, 42}}));
}

TEST(NtfsAttributeListTest, MalformedEntriesFail) {
  const struct {
    const char* what;
    Bytes value;
    // The log tag expected of the check that refuses the value, so a case cannot pass by failing
    // somewhere else.
    const char* tag;
  } cases[] = {
      {"short tail", Bytes(20, 0), "NtfsFileParser(283)"},
      {"length 0", listEntry(0x80, 0, 1, 0), "NtfsFileParser(293)"},
      {"length past the value", listEntry(0x80, 0, 1, 200), "NtfsFileParser(286)"},
      {"name inside the header",
       [] {
         Bytes e = listEntry(0x80, 0, 1);
         // Two units at offset 10 would cover bytes 10 to 13, which belong to the starting VCN at
         // bytes 8 to 15.
         e[6] = 2;
         e[7] = 10;
         return e;
       }(),
       "NtfsFileParser(290)"},
      {"name past the entry",
       [] {
         Bytes e = listEntry(0x80, 0, 1);
         // Four units at offset 26 end at 26 + 8 = 34, two bytes past the 32-byte entry.
         e[6] = 4;
         e[7] = 26;
         return e;
       }(),
       "NtfsFileParser(293)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    std::vector<NtfsCachedAttribute> out;
    EXPECT_FALSE(NtfsFileParser::parseAttributeList(out, ConstArray(c.value.data(), uint32_t(c.value.size()))));
    EXPECT_NE(log.text().find(c.tag), std::string::npos) << log.text();
  }
}

TEST(NtfsFileNameTest, ParsesAndKeepsCharactersOutsideTheBmp) {
  const std::vector<uint16_t> units = {'a', 0xD834, 0xDD1E, 'b'};
  // The fixed part of a $FILE_NAME value is 66 bytes, and four 2-byte units bring this one to 74.
  Bytes value(66 + 2 * units.size(), 0);
  // Parent record 5 with sequence number 9 in the top 16 bits; parseFileName must return the 5
  // alone.
  put64(value, 0, 5 | (uint64_t(9) << 48));
  put64(value, 48, 1234);
  value[56] = 0x04;  // system
  // The length counts UTF-16 units, not characters: the surrogate pair takes two, so three
  // characters give 4.
  value[64] = uint8_t(units.size());
  value[65] = 1;
  for (size_t k = 0; k < units.size(); ++k) put16(value, 66 + 2 * k, units[k]);
  NtfsFileName name;
  ASSERT_TRUE(NtfsFileParser::parseFileName(name, ConstArray(value.data(), uint32_t(value.size()))));
  EXPECT_EQ(name.parentRecord, 5u);
  EXPECT_EQ(name.realSize, 1234u);
  const tree::Element element = NtfsFileParser::makeElement(name, value.data() + 66, name.parentRecord, 0);
  // D834 DD1E combine to 1D11E, which is four bytes in UTF-8. The literal is split before the "b"
  // because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(element.name(),
            "a\xF0\x9D\x84\x9E"
            "b");
  EXPECT_TRUE(element.hasFlag(tree::SYSTEM));
  EXPECT_FALSE(element.hasFlag(tree::DIRECTORY));

  LogCapture log;
  // 65 bytes is one short of the fixed part, while the next call has the fixed part whole but cuts
  // the last name unit in half; each is refused by its own check.
  EXPECT_FALSE(NtfsFileParser::parseFileName(name, ConstArray(value.data(), 65)));
  EXPECT_FALSE(NtfsFileParser::parseFileName(name, ConstArray(value.data(), uint32_t(value.size() - 1))));
  EXPECT_NE(log.text().find("NtfsFileParser(354)"), std::string::npos);
  EXPECT_NE(log.text().find("NtfsFileParser(362)"), std::string::npos);
}

TEST(NtfsFileRecordsCacheTest, MftBootstrapReadsWholeRecords) {
  // 1024-byte records with 4096-byte clusters take one cluster; with 512-byte clusters two.
  for (uint64_t spc : {uint64_t(8), uint64_t(1)}) {
    MemorySource source(Bytes(64 * 1024, 0));
    NTFS_FS_PARAMS p;
    p.totalSectors = 128;
    p.sectorsPerCluster = spc;
    // Both cluster sizes put the $MFT at sector 16: cluster 2 of 8 sectors, or cluster 16 of one.
    p.mftLcn = 16 / spc;
    p.sectorsPerFileRecord = 2;
    NTFSDrive drive(source.driver, p, nullptr);
    NtfsFileParser parser(&drive);
    LogCapture log;
    EXPECT_FALSE(parser.loadMftRunlist(false));  // zeros: no FILE record there
    // The first extent tried must be long enough for one whole record, so the log shows {2, 1} for
    // the large clusters and {16, 2} for the small ones.
    EXPECT_NE(
        log.text().find("NtfsFileParser(562): {" + std::to_string(16 / spc) + ", " + std::to_string(spc == 8 ? 1 : 2) + "}"),
        std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("NtfsFileRecordsCache(67)"), std::string::npos);
    // The provisional extent stays in place after the failure: 4096 / 1024 = 4 records in the one
    // large cluster, and 2 * 512 / 1024 = 1 in the two small ones.
    EXPECT_EQ(parser.recordsCache().recordCount(), spc == 8 ? 4u : 1u);
  }
}

}  // namespace
