// The NTFS tree over whole volumes made by mkntfs with clusters of 512, 4096 and 65536
// bytes, filled through an ntfs-3g mount, read the way the program reads them and
// checked against sleuthkit and against what the mount showed; then damaged and
// hand-patched copies of one of them.
#include "ntfs_volume_fixtures.h"

#include "filesystems/ntfs/mft_rebuild.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "support/log_capture.h"
#include "tree/create_map.h"
#include "tree/ntfs_tree.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/tree_walks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ntfs_volume_fixtures;
using fat_tree_fixtures::MemoryRecoverer;
using fat_tree_fixtures::TreeEntry;

// The tools, and FUSE for the ntfs-3g mount.
bool haveNtfsTools() {
  return haveTool("mkntfs") && haveTool("ntfs-3g") && haveTool("fusermount") && haveTool("fls") &&
         haveTool("icat") && haveTool("istat") && haveTool("python3") && access("/dev/fuse", R_OK | W_OK) == 0;
}

// One volume per cluster size, made on first use and kept for every suite.
NtfsVolume& volumeFor(uint32_t clusterBytes) {
  static std::map<uint32_t, std::unique_ptr<NtfsVolume>> volumes;
  std::unique_ptr<NtfsVolume>& slot = volumes[clusterBytes];
  if (!slot) {
    slot.reset(new NtfsVolume);
    buildNtfsVolume(*slot, clusterBytes);
  }
  return *slot;
}

// A tree over an image, with what it was built from (the scan results must outlive it).
struct BuiltTree {
  CountedPointer<Driver> driver;
  FS_PARAMS params;
  ScanResults results;
  CountedPointer<tree::Map> map;
  std::vector<TreeEntry> entries;

  tree::NTFSMapImpl& ntfs() { return dynamic_cast<tree::NTFSMapImpl&>(*map); }
  const tree::Element* element(const std::string& path) const {
    const TreeEntry* entry = findEntry(entries, path);
    return entry ? &entry->element : nullptr;
  }
};

// The volume's parameters from the undamaged image's boot sector.
NTFS_FS_PARAMS paramsOf(const std::string& image) {
  NTFS_FS_PARAMS params;
  const std::vector<uint8_t> boot = readImage(image, 0, 512);
  EXPECT_TRUE(ntfsFsParamsFromBootSector(0, boot.data(), params));
  return params;
}

// Builds the tree as the program does: createMap after an optional deep scan.
std::unique_ptr<BuiltTree> buildTree(const std::string& image, const NTFS_FS_PARAMS& params, bool scan) {
  std::unique_ptr<BuiltTree> built(new BuiltTree);
  built->driver = fat_tree_fixtures::openDriver(image);
  built->params.fsCode = FS_PARAMS::kNtfs;
  built->params.ntfs = params;
  if (scan) fat_tree_fixtures::scanWhole(*built->driver, built->results);
  LogCapture quiet;
  built->map = tree::createMap(built->driver, built->params, built->results, false, nullptr);
  EXPECT_NE(built->map.get(), nullptr);
  if (built->map.get()) built->entries = fat_tree_fixtures::walkFromRoot(dynamic_cast<tree::MapImpl&>(*built->map));
  return built;
}

// ---- The three cluster sizes ----

class NtfsVolumeSetTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!haveNtfsTools()) GTEST_SKIP() << "mkntfs, ntfs-3g, FUSE, sleuthkit or python3 is missing";
    volume_ = &volumeFor(GetParam());
    ASSERT_TRUE(volume_->ready) << "the volume could not be made";
    built_ = buildTree(volume_->image, paramsOf(volume_->image), false);
    ASSERT_NE(built_->map.get(), nullptr);
  }

  const tree::Element& element(const std::string& path) {
    const tree::Element* found = built_->element(path);
    EXPECT_NE(found, nullptr) << path;
    static const tree::Element none;
    return found ? *found : none;
  }

  NtfsVolume* volume_ = nullptr;
  std::unique_ptr<BuiltTree> built_;
};

TEST_P(NtfsVolumeSetTest, TreeListsWhatFlsLists) {
  const Listing fls = flsListing(volume_->image);
  const Listing tree = treeListing(built_->entries);
  EXPECT_EQ(tree.live, fls.live) << listingDifference(tree.live, fls.live);
  EXPECT_EQ(tree.deleted, fls.deleted) << listingDifference(tree.deleted, fls.deleted);
  // The sample is all there: the deep folder, the large folder, the deleted files.
  for (const char* path : {"docs/inner/deep/big.bin", "many/entry number 169.txt", kFragmentedPath, kSparsePath}) {
    EXPECT_EQ(fls.live.count(path), 1u) << path;
  }
  for (const char* path : {"gone.bin", "trash/gone inside.bin", "trash/gone small.txt"}) {
    EXPECT_EQ(fls.deleted.count(path), 1u) << path;
  }
  // The large folder's index needs blocks of its own.
  ASSERT_EQ(fls.live.count("many"), 1u);
  EXPECT_NE(runChecked("istat " + q(volume_->image) + " " + number(fls.live.at("many"))).find("$INDEX_ALLOCATION"),
            std::string::npos);
}

TEST_P(NtfsVolumeSetTest, RecoverWalkGivesIcatBytesAndTheMountedTree) {
  tree::Map* map = built_->map.get();
  const int noFilter = 0;
  tree::ParserFilter filter(map, &noFilter);
  filter.run(nullptr);
  tree::ParserSelect all(map, "");
  all.run(tree::topPosition, true, nullptr);
  // The file beyond 4 GiB is checked by its digest instead of being written out.
  tree::ParserSelect sparse(map, kSparsePath);
  sparse.run(tree::topPosition, false, nullptr);

  TempDir out("quarvik-ntfs-set-out");
  std::ostringstream report;
  {
    tree::RecovererCopyOff sink(out.path(), out.path(), 0);
    tree::ParserRecover walk(map, &report, &sink, nullptr);
    LogCapture quiet;
    walk.run();
    EXPECT_EQ(walk.splitFileCount(), 0);
  }
  // Only metadata files without an unnamed data stream may be marked.
  std::istringstream lines(report.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("recovered with errors") != std::string::npos) {
      EXPECT_EQ(line.compare(0, 1, "$"), 0) << line;
    }
  }

  std::vector<uint64_t> records;
  std::vector<const TreeEntry*> files;
  for (const TreeEntry& entry : built_->entries) {
    if (isSystemPath(entry.path) || entry.element.hasFlag(tree::DIRECTORY) || entry.path == kSparsePath) continue;
    files.push_back(&entry);
    records.push_back(entry.element.address());
  }
  EXPECT_GT(files.size(), 180u);
  const std::map<uint64_t, std::string> expected = icatMd5s(volume_->image, records);
  for (const TreeEntry* entry : files) {
    EXPECT_EQ(md5sumOf(out.file(entry->path)), expected.at(entry->element.address())) << entry->path;
  }

  // The live files equal what the mount showed; deleted files, the "Found" folder
  // and the metadata files are the recovery's extras.
  const CommandResult diff =
      runCommand("diff -r -x '$*' -x Found -x 'gone*' " + q(volume_->copy) + " " + q(out.path()) + " 2>&1");
  EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST_P(NtfsVolumeSetTest, SparseFileBeyondFourGiBStreamsWhole) {
  const tree::Element& sparse = element(kSparsePath);
  ASSERT_EQ(sparse.size(), kSparseSize);
  SparseDigestRecoverer digest;
  EXPECT_TRUE(built_->map->recoverFile(&digest, {}, sparse));
  EXPECT_EQ(digest.begun, 1);
  EXPECT_EQ(digest.ended, 1);
  EXPECT_EQ(digest.announced, kSparseSize);
  const std::string expected = icatSparseDigest(volume_->image, sparse.address());
  EXPECT_EQ(digest.digest(), expected);

  // The holes reach the sink as runs of zeros, and a sink that writes files leaves
  // holes: the copy takes the room of the file's pieces of data, not 4 GiB.
  constexpr uint64_t kRoomOfThePieces = uint64_t(64) << 20;
  EXPECT_GT(digest.zeroRunBytes, kSparseSize - kRoomOfThePieces);
  TempDir out("quarvik-ntfs-sparse-out");
  {
    tree::RecovererCopyOff sink(out.path(), out.path(), 0);
    EXPECT_TRUE(built_->map->recoverFile(&sink, {}, sparse));
  }
  const std::string copy = out.file(kSparsePath);
  struct stat info;
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  EXPECT_EQ(uint64_t(info.st_size), kSparseSize);
  EXPECT_LT(uint64_t(info.st_blocks) * 512, kRoomOfThePieces);
  EXPECT_EQ(fileSparseDigest(copy), expected);

  // Reads beyond 4 GiB land there, not 4 GiB lower.
  std::string text(32, '\0');
  EXPECT_EQ(built_->map->readFileData(sparse, &text[0], 32, kBeyondFourGiB), 32);
  EXPECT_EQ(text, "beyond four GiB\nbeyond four GiB\n");
  EXPECT_EQ(built_->map->readFileData(sparse, &text[0], 32, kSparseSize - 16), 16);
  EXPECT_EQ(text.substr(0, 16), std::string(16, '\0'));
}

TEST_P(NtfsVolumeSetTest, SizesAndRunlistsMatchIstat) {
  NTFSDrive volume(built_->driver, built_->params.ntfs, &built_->results.unreadable);
  Runlist mft;
  {
    LogCapture quiet;
    ntfs::buildMftRunlist(mft, volume, built_->results.recordRuns);
  }
  NtfsFileParser parser(&volume);
  parser.setMftRunlist(mft);

  std::vector<std::string> paths = {kFragmentedPath, kSparsePath};
  paths.insert(paths.end(), kPackedPaths.begin(), kPackedPaths.end());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const tree::Element& file = element(path);
    const IstatData istat = istatData(volume_->image, file.address());
    ASSERT_TRUE(parser.load(file.address()));
    NtfsDataDescriptor data;
    ASSERT_TRUE(parser.dataDescriptor(data));
    EXPECT_EQ(file.size(), istat.size);
    EXPECT_EQ(data.size, istat.size);
    EXPECT_FALSE(data.resident);
    const uint64_t clusters = (istat.size + volume_->clusterBytes - 1) / volume_->clusterBytes;
    EXPECT_EQ(cutRuns(runsOf(data.runlist), clusters), istat.runs) << istat.kind;
  }

  // The sample has what it is meant to test.
  const IstatData fragmented = istatData(volume_->image, element(kFragmentedPath).address());
  EXPECT_TRUE(fragmented.attributeList);
  EXPECT_GT(fragmented.runs.size(), 400u);
  ASSERT_TRUE(parser.load(element(kFragmentedPath).address()));
  EXPECT_GT(parser.recordsCache().recordNumbers().size(), 1u);
  EXPECT_NE(istatData(volume_->image, element(kSparsePath).address()).kind.find("Sparse"), std::string::npos);
  // ntfs-3g compresses only with clusters of up to 4 KiB.
  if (GetParam() <= 4096) {
    EXPECT_NE(istatData(volume_->image, element("packed/lines.txt").address()).kind.find("Compressed"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsVolumeSetTest, ::testing::Values(512u, 4096u, 65536u),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                           return "Cluster" + std::to_string(param.param);
                         });

// ---- Damaged and hand-patched copies of the 4 KiB-cluster volume ----

class NtfsVolumeDamageTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kClusterBytes = 4096;

  void SetUp() override {
    if (!haveNtfsTools()) GTEST_SKIP() << "mkntfs, ntfs-3g, FUSE, sleuthkit or python3 is missing";
    volume_ = &volumeFor(kClusterBytes);
    ASSERT_TRUE(volume_->ready) << "the volume could not be made";
    params_ = paramsOf(volume_->image);
    original_ = buildTree(volume_->image, params_, false);
    ASSERT_NE(original_->map.get(), nullptr);
    fls_ = flsListing(volume_->image);
  }

  // A fresh copy of the volume to damage.
  std::string copy() {
    const std::string path = dir_.file("damaged.img");
    EXPECT_TRUE(disk_fixtures::copyImage(volume_->image, path));
    return path;
  }

  uint64_t recordOf(const std::string& path) {
    const tree::Element* element = original_->element(path);
    EXPECT_NE(element, nullptr) << path;
    return element ? element->address() : 0;
  }
  // Byte offset of the record in the image, and the record as stored.
  uint64_t recordOffset(uint64_t record) { return original_->ntfs().addressToLba(record) * 512; }
  std::vector<uint8_t> storedRecord(uint64_t record) {
    return readImage(volume_->image, recordOffset(record), params_.sectorsPerFileRecord * 512);
  }
  // A patched field must not touch the update sequence slots at sector ends.
  static void expectClearOfFixups(uint64_t offset, uint64_t length) {
    EXPECT_LE(offset % 512 + length, 510u) << offset;
  }

  // Offset in the image of the index entry key of name in the folder's $INDEX_ROOT.
  uint64_t indexKeyOffset(const std::string& folder, const std::string& name) {
    const uint64_t record = recordOf(folder);
    const std::vector<uint8_t> bytes = storedRecord(record);
    const uint32_t root = findAttribute(bytes, kNtfsIndexRoot, false);
    EXPECT_NE(root, 0u) << folder;
    const size_t at = findUtf16(std::vector<uint8_t>(bytes.begin() + root, bytes.end()), name);
    EXPECT_NE(at, std::string::npos) << name;
    return recordOffset(record) + root + at - kFileNameName;
  }
  // Offset in the image of the $FILE_NAME value in the file's own record.
  uint64_t fileNameOffset(const std::string& path) {
    const uint64_t record = recordOf(path);
    const std::vector<uint8_t> bytes = storedRecord(record);
    const uint32_t attribute = findAttribute(bytes, kNtfsFileNameAttribute);
    EXPECT_NE(attribute, 0u) << path;
    return recordOffset(record) + attribute + readLittleEndian16(bytes.data(), attribute + 0x14);
  }
  // Offset in the image of the non-resident $DATA header in the file's own record.
  uint64_t dataHeaderOffset(const std::string& path) {
    const uint64_t record = recordOf(path);
    const std::vector<uint8_t> bytes = storedRecord(record);
    const uint32_t attribute = findAttribute(bytes, kNtfsDataAttribute);
    EXPECT_NE(attribute, 0u) << path;
    EXPECT_EQ(bytes[attribute + 8], 1) << path << " has resident data";
    return recordOffset(record) + attribute;
  }

  TempDir dir_{"quarvik-ntfs-damage"};
  NtfsVolume* volume_ = nullptr;
  NTFS_FS_PARAMS params_;
  std::unique_ptr<BuiltTree> original_;
  Listing fls_;
};

TEST_F(NtfsVolumeDamageTest, LostMftLocationOrRecordZeroStillGivesTheWholeTree) {
  const uint64_t spc = params_.sectorsPerCluster;
  const uint64_t mftRecordZero = params_.mftLcn * spc * 512;
  const uint64_t mirrorRecordZero = params_.mftMirrLcn * spc * 512;
  struct Case {
    const char* name;
    bool zeroMftLcn;
    std::vector<uint64_t> zeroedSectors;  // byte offsets
  };
  const std::vector<Case> cases = {
      {"MFT LCN zeroed in the boot sector", true, {}},
      {"record 0 corrupt in $MFT and $MFTMirr", false, {mftRecordZero, mirrorRecordZero}},
      {"MFT LCN zeroed and the mirror's record 0 corrupt", true, {mirrorRecordZero}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = copy();
    NTFS_FS_PARAMS params = params_;
    if (c.zeroMftLcn) {
      writeImage64(image, 48, 0);
      params.mftLcn = 0;
    }
    const std::vector<uint8_t> zeros(512, 0);
    for (uint64_t offset : c.zeroedSectors) writeImage(image, offset, zeros.data(), zeros.size());
    std::unique_ptr<BuiltTree> built = buildTree(image, params, true);
    ASSERT_NE(built->map.get(), nullptr);
    const Listing tree = treeListing(built->entries);
    EXPECT_EQ(tree.live, fls_.live) << listingDifference(tree.live, fls_.live);
    EXPECT_EQ(tree.deleted, fls_.deleted) << listingDifference(tree.deleted, fls_.deleted);
  }
}

TEST_F(NtfsVolumeDamageTest, ForgedRecordNumbersAreSkipped) {
  const uint64_t far = uint64_t(1) << 47;
  const uint64_t pastMft = 5000000;
  const uint64_t volumeRecords =
      params_.totalSectors / params_.sectorsPerCluster * params_.sectorsPerCluster / params_.sectorsPerFileRecord;
  struct Case {
    const char* name;
    std::string forgedPath;  // the entry that may be missing or moved afterwards
    uint64_t offset;         // of the number written
    uint64_t value;
    uint32_t width;          // 6: a file reference; 4: the number in a record header
    bool lostBootLocations;  // MFT and MFTMirr LCN zeroed: the runlist comes from the scan
    bool listingKept;        // every other entry keeps its path and record
  };
  const uint64_t parentReference = fileNameOffset(kTopFilePath) + kFileNameParent;
  const uint64_t indexReference = indexKeyOffset(kFewClustersFolder, "few.bin") - kIndexEntryKey;
  const std::vector<Case> cases = {
      {"parent reference 2^47", kTopFilePath, parentReference, far, 6, false, true},
      {"parent reference past the MFT", kTopFilePath, parentReference, pastMft, 6, false, true},
      {"index entry to 2^47", kFewClustersPath, indexReference, far, 6, false, true},
      {"index entry past the MFT", kFewClustersPath, indexReference, pastMft, 6, false, true},
      {"a later record numbered far past the MFT", "", recordOffset(recordOf(kTopFilePath)) + kRecordNumber,
       0xFFFFFFF0u, 4, true, true},
      // The rebuild places the found run by the number of its next record instead.
      {"record 0 numbered far past the MFT", "", recordOffset(0) + kRecordNumber, 0xFFFFFFF0u, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = copy();
    expectClearOfFixups(c.offset, c.width);
    uint8_t bytes[8];
    writeLittleEndian64(bytes, 0, c.value);
    writeImage(image, c.offset, bytes, c.width);
    NTFS_FS_PARAMS params = params_;
    if (c.lostBootLocations) {
      writeImage64(image, 48, 0);
      writeImage64(image, 56, 0);
      params.mftLcn = params.mftMirrLcn = 0;
    }
    std::unique_ptr<BuiltTree> built = buildTree(image, params, c.lostBootLocations);
    ASSERT_NE(built->map.get(), nullptr);
    // Nothing is sized from the forged number.
    EXPECT_LE(built->ntfs().recordCount(), volumeRecords);
    EXPECT_LT(built->entries.size(), 2 * (fls_.live.size() + fls_.deleted.size()) + 100);
    if (!c.listingKept) continue;

    Listing tree = treeListing(built->entries);
    Listing expected = fls_;
    if (!c.forgedPath.empty()) {
      // The forged entry is left out or shown under its real record, perhaps in the
      // "Found.<n>" folder that stands for a parent that cannot be read.
      const uint64_t record = expected.live.at(c.forgedPath);
      const std::string name = c.forgedPath.substr(c.forgedPath.rfind('/') + 1);
      expected.live.erase(c.forgedPath);
      for (auto it = tree.live.begin(); it != tree.live.end();) {
        const std::string& path = it->first;
        const bool lostParent = path.compare(0, 6, "Found.") == 0 && path.find('/') == std::string::npos;
        const bool forged = path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
        if (lostParent) {
          EXPECT_EQ(it->second, c.value) << path;
        } else if (forged) {
          EXPECT_EQ(it->second, record) << path;
        }
        it = lostParent || forged ? tree.live.erase(it) : std::next(it);
      }
    }
    EXPECT_EQ(tree.live, expected.live) << listingDifference(tree.live, expected.live);
    EXPECT_EQ(tree.deleted, expected.deleted) << listingDifference(tree.deleted, expected.deleted);
  }
}

TEST_F(NtfsVolumeDamageTest, AnnouncedSizeIsTheSizeWritten) {
  const uint64_t header = dataHeaderOffset(kFewClustersPath);
  const uint64_t key = indexKeyOffset(kFewClustersFolder, "few.bin");
  const uint64_t fewSize = original_->element(kFewClustersPath)->size();
  const uint64_t beyond = fewSize + 4 * kClusterBytes;  // past what the runlist covers
  const char* const bigPath = "docs/inner/deep/big.bin";
  const IstatData big = istatData(volume_->image, recordOf(bigPath));
  ASSERT_FALSE(big.runs.empty());
  ASSERT_GT(big.runs[0].clusters, 100u);
  struct Patch {
    uint64_t offset;
    uint64_t value;
  };
  enum Outcome { kRefused, kWhole, kFilled, kZeroedPast };
  struct Case {
    const char* name;
    const char* path;
    std::vector<Patch> patches;
    uint64_t cutAtCluster;  // the image ends there; 0: whole image
    Outcome outcome;
    uint64_t readable;  // kFilled: bytes before the first unreadable one; kZeroedPast: the initialized size
  };
  ASSERT_GT(fewSize, 2000u);
  const std::vector<Case> cases = {
      // A size the runlist cannot hold is refused with the record: nothing is
      // announced, the file is reported as recovered with errors.
      {"real and initialized size past the runlist", kFewClustersPath,
       {{header + kRealSize, beyond}, {header + kInitializedSize, beyond}}, 0, kRefused, 0},
      {"real size past the runlist", kFewClustersPath, {{header + kRealSize, beyond}}, 0, kRefused, 0},
      {"initialized size past the real size", kFewClustersPath, {{header + kInitializedSize, beyond}}, 0, kWhole, 0},
      {"index entry size smaller than the data", kFewClustersPath, {{key + kFileNameRealSize, 1}}, 0, kWhole, 0},
      {"index entry size larger than the data", kFewClustersPath, {{key + kFileNameRealSize, fewSize * 10}}, 0,
       kWhole, 0},
      {"image ending inside the file", bigPath, {}, big.runs[0].lcn + 100, kFilled, 100 * kClusterBytes},
      // Bytes never written read as zeros, however the file is read.
      {"initialized size inside the file", kFewClustersPath, {{header + kInitializedSize, 1000}}, 0, kZeroedPast,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t record = recordOf(c.path);
    std::string original = fat_tree_fixtures::icat(volume_->image, 0, record);
    if (c.outcome == kZeroedPast) original.replace(c.readable, std::string::npos, original.size() - c.readable, '\0');
    const std::string image = copy();
    for (const Patch& p : c.patches) {
      expectClearOfFixups(p.offset, 8);
      writeImage64(image, p.offset, p.value);
    }
    if (c.cutAtCluster != 0) {
      ASSERT_TRUE(disk_fixtures::runTools("truncate -s " + number(c.cutAtCluster * kClusterBytes) + " " + q(image)));
    }
    std::unique_ptr<BuiltTree> built = buildTree(image, params_, false);
    ASSERT_NE(built->map.get(), nullptr);
    const tree::Element* file = nullptr;
    for (const TreeEntry& entry : built->entries) {
      if (entry.element.address() == record && !entry.element.hasFlag(tree::DIRECTORY)) file = &entry.element;
    }
    ASSERT_NE(file, nullptr);

    MemoryRecoverer recoverer;
    LogCapture log;
    const bool complete = built->map->recoverFile(&recoverer, {}, *file);
    if (c.outcome == kRefused) {
      EXPECT_FALSE(complete);
      EXPECT_EQ(recoverer.begun, 0);
      EXPECT_EQ(recoverer.data, "");
      std::string buffer(16, '\0');
      EXPECT_EQ(built->map->readFileData(*file, &buffer[0], 16, 0), -5);
      continue;
    }
    EXPECT_EQ(complete, c.outcome != kFilled) << log.text();
    EXPECT_EQ(recoverer.begun, 1);
    EXPECT_EQ(recoverer.ended, 1);
    EXPECT_EQ(recoverer.size, original.size());
    ASSERT_EQ(recoverer.data.size(), original.size());
    if (c.outcome != kFilled) {
      EXPECT_TRUE(recoverer.data == original);
      // Viewing reads the same bytes: whole, across the end of the written bytes, and past it.
      for (uint64_t offset : {uint64_t(0), uint64_t(900), uint64_t(1500)}) {
        const uint64_t length = offset == 0 ? original.size() : 300;
        std::string viewed(length, 'x');
        EXPECT_EQ(built->map->readFileData(*file, &viewed[0], uint32_t(length), offset), int(length)) << offset;
        EXPECT_TRUE(viewed == original.substr(offset, length)) << offset;
      }
    } else {
      EXPECT_TRUE(recoverer.data.compare(0, c.readable, original, 0, c.readable) == 0);
      EXPECT_NE(recoverer.data.find("(unreadable)", c.readable), std::string::npos);
    }
  }
}

}  // namespace
