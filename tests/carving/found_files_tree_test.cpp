#include "carving/found_files_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/faulty_reader.h"
#include "devices/unreadable_fill.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/scoped_resource_folder.h"
#include "support/temp_dir.h"
#include "tree/fat_tree_fixtures.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/report_walker.h"
#include "tree/tree_walks.h"

namespace {

using fat_tree_fixtures::MemoryRecoverer;
using tree::cbr::MapImpl;

constexpr uint64_t kSector = 512;
constexpr uint64_t kFirstTopFolder = 4294966295ull;

cbr::FoundFile found(uint64_t offset, uint64_t size, const std::string& type, const std::string& name = "") {
  cbr::FoundFile file;
  file.setOffset(offset);
  file.setSize(size);
  file.setType(type);
  if (!name.empty()) file.set(cbr::found_key::kName, name);
  return file;
}

// Names and addresses of a node's elements, as "name@address" joined by blanks.
std::string listing(tree::MapImpl& map, uint64_t address) {
  const tree::Node* node = map.getNode(address);
  if (!node) return "(none)";
  std::string text;
  for (const tree::Element& e : node->elements()) {
    if (!text.empty()) text += ' ';
    text += e.name() + "@" + std::to_string(e.address());
  }
  return text;
}

class FoundFilesTreeTest : public testing::Test {
 protected:
  // A source of 300 sectors whose bytes tell their position, with bad sectors.
  explicit FoundFilesTreeTest(std::set<uint64_t> bad = {})
      : reader_(new FaultyReader(300, kSector, bad)),
        driver_(new Driver(CountedPointer<dt::Reader>(reader_), kSector)) {}

  std::unique_ptr<MapImpl> build(const std::string& folders, const std::vector<cbr::FoundFile>& files) {
    std::ofstream(dir_.file("cbr.directories"), std::ios::binary | std::ios::trunc) << folders;
    ScopedResourceFolder resources(dir_.path());
    return std::make_unique<MapImpl>(driver_, &unreadable_, &files);
  }

  std::string bytesAt(uint64_t offset, uint64_t length) const {
    return std::string(reinterpret_cast<const char*>(reader_->sector(0)) + offset, length);
  }

  TempDir dir_;
  FaultyReader* reader_;
  CountedPointer<Driver> driver_;
  UnreadableSectors unreadable_;
};

TEST_F(FoundFilesTreeTest, AnEmptyFoldersFileGivesOnlyOther) {
  auto map = build("# nothing\n", {found(1024, 10, "jpeg"), found(2048, 20, "zip")});
  EXPECT_EQ(map->rootAddress(), tree::kFoundFilesRootAddress);
  EXPECT_EQ(listing(*map, tree::kTopNodeAddress), "ROOT@" + std::to_string(tree::kFoundFilesRootAddress));
  EXPECT_EQ(listing(*map, map->rootAddress()), "Other@0");
  EXPECT_EQ(listing(*map, 0), "2.jpeg@2 4.zip@4");
  EXPECT_EQ(map->fileSystemKind(), tree::Map::kFoundFiles);
}

TEST_F(FoundFilesTreeTest, RunsOfEqualTypesShareATopFolder) {
  auto map = build(
      "Type: Images\nSubtype: Photos\nFiles: jpeg tiff\n"
      "Type: Images\nSubtype: Raw\nFiles: crw  raf\t\n"
      "Type: Documents\nSubtype: Office\nFiles: doc xls\n"
      "Type: Images\nSubtype: More\nFiles: gif\n",
      {found(0, 1, "raf"), found(512, 1, "xls"), found(1024, 1, "mp3"), found(1536, 1, "tiff"), found(2048, 1, "gif")});
  EXPECT_EQ(listing(*map, map->rootAddress()), "Images@" + std::to_string(kFirstTopFolder) + " Documents@" +
                                                   std::to_string(kFirstTopFolder + 1) + " Images@" +
                                                   std::to_string(kFirstTopFolder + 2) + " Other@4");
  EXPECT_EQ(listing(*map, kFirstTopFolder), "Photos@0 Raw@1");
  EXPECT_EQ(listing(*map, kFirstTopFolder + 1), "Office@2");
  EXPECT_EQ(listing(*map, kFirstTopFolder + 2), "More@3");
  EXPECT_EQ(listing(*map, 0), "3.tiff@3");
  EXPECT_EQ(listing(*map, 1), "0.raf@0");
  EXPECT_EQ(listing(*map, 2), "1.xls@1");
  EXPECT_EQ(listing(*map, 3), "4.gif@4");
  EXPECT_EQ(listing(*map, 4), "2.mp3@2");
  EXPECT_EQ(map->findNode(0)->parent(), kFirstTopFolder);
  EXPECT_EQ(map->findNode(kFirstTopFolder)->parent(), map->rootAddress());
  // The folders are in file order, never sorted; equal names stay equal.
  EXPECT_EQ(map->getNode(map->rootAddress())->elementCount(), 4u);
}

TEST_F(FoundFilesTreeTest, ALaterRecordTakesATypeAndAnEmptyTypeHidesIts) {
  auto map = build(
      "Type: \nSubtype: Hidden\nFiles: secret\n"
      "Type: A\nSubtype: First\nFiles: zip\n"
      "Type: A\nSubtype: Second\nFiles: zip\n",
      {found(0, 1, "zip"), found(512, 1, "secret")});
  EXPECT_EQ(listing(*map, map->rootAddress()), "A@" + std::to_string(kFirstTopFolder) + " Other@3");
  EXPECT_EQ(listing(*map, kFirstTopFolder), "First@1 Second@2");
  EXPECT_EQ(listing(*map, 1), "");
  EXPECT_EQ(listing(*map, 2), "0.zip@0");
  // The file of the hidden record's type is nowhere the walks go.
  EXPECT_EQ(listing(*map, 3), "");
  EXPECT_EQ(listing(*map, 0), "1.secret@1");
  EXPECT_EQ(map->findNode(0)->parent(), kFirstTopFolder - 1);
  EXPECT_EQ(map->findNode(kFirstTopFolder - 1), nullptr);
}

TEST_F(FoundFilesTreeTest, AMissingFoldersFileMakesNoTree) {
  ScopedResourceFolder resources(dir_.file("nowhere"));
  LogCapture log;
  std::vector<cbr::FoundFile> files;
  try {
    MapImpl map(driver_, &unreadable_, &files);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "CbrMapImpl(57)");
  }
  EXPECT_NE(log.text().find("CbrMapImpl(56): " + dir_.file("nowhere") + "/cbr.directories\n"), std::string::npos);
}

TEST(FoundFileName, NamesTypesAndTheirRepairs) {
  struct Case {
    cbr::FoundFile file;
    std::string expected;
  };
  const std::string cut = std::string(253, 'a') + "\xC3";  // a 255-byte cut inside "é"
  const std::string broken =
      "ab\xFF"
      "cd";
  const std::vector<Case> cases = {
      {found(1048576, 1, "zip"), "2048.zip"},
      {found(0, 1, "doc", "  Report  "), "Report.doc"},
      {found(512, 1, "doc", " \t "), "1.doc"},
      {found(512, 1, "asf", "a/b"), "a_b.asf"},
      {found(512, 1, "mp3", broken),
       "ab\xEF\xBF\xBD"
       "cd.mp3"},
      {found(512, 1, "mp3", std::string("x\0y", 3)),
       "x\xEF\xBF\xBD"
       "y.mp3"},
      {found(512, 1, "mp3", cut), std::string(251, 'a') + ".mp3"},
      {found(512, 1, "jpg",
             std::string(240, 'b') + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"),
       std::string(240, 'b') + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC.jpg"},  // 249 + 4 bytes
  };
  for (const Case& c : cases) {
    const std::string name = tree::cbr::foundFileName(c.file);
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(g_utf8_validate(name.data(), gssize(name.size()), nullptr)) << name;
    EXPECT_LE(name.size(), 255u);
  }
}

TEST_F(FoundFilesTreeTest, FileElementsCarryTheRecordsFields) {
  unreadable_.addSector(20);
  unreadable_.commit();
  cbr::FoundFile timed = found(10 * kSector, 5 * kSector, "a", "timed");
  timed.setInt32(cbr::found_key::kTime, 1600000000);
  auto map = build("", {timed, found(15 * kSector, 5 * kSector + 1, "a"), found(21 * kSector, 0, "a"),
                        found((uint64_t(1) << 32) * kSector, UINT64_MAX, "a"),
                        found((UINT32_MAX - 1) * kSector, UINT64_MAX - 511, "a")});
  const std::vector<tree::Element>& files = map->getNode(0)->elements();
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].name(), "timed.a");
  EXPECT_EQ(files[0].address(), 10u);
  EXPECT_EQ(files[0].size(), 5 * kSector);
  EXPECT_EQ(files[0].time(), 1600000000u);
  EXPECT_EQ(files[0].index(), tree::kNoIndex);
  EXPECT_EQ(files[0].linkStatus(), tree::GOOD);
  EXPECT_FALSE(files[0].hasFlag(tree::HAS_UNREADABLE));  // sectors 10-14
  EXPECT_TRUE(files[1].hasFlag(tree::HAS_UNREADABLE));   // 15-20: one byte into sector 20
  EXPECT_EQ(files[1].time(), tree::kNoTime);
  EXPECT_FALSE(files[2].hasFlag(tree::HAS_UNREADABLE));  // empty
  EXPECT_FALSE(files[3].hasFlag(tree::HAS_UNREADABLE));  // beyond 32-bit sectors
  EXPECT_EQ(files[3].address(), uint64_t(1) << 32);
  EXPECT_FALSE(files[4].hasFlag(tree::HAS_UNREADABLE));
  for (const tree::Element& e : files) {
    EXPECT_TRUE(e.hasFlag(tree::VISIBLE));
    EXPECT_FALSE(e.hasFlag(tree::DIRECTORY | tree::DELETED));
  }
  // The report's sector column is the file's first sector.
  EXPECT_EQ(map->addressToLba(10), 10u);
}

TEST_F(FoundFilesTreeTest, RecoveryCopiesTheSectorsInChunks) {
  auto map = build("", {found(2 * kSector, 65537, "big"), found(3 * kSector, 0, "nil")});
  const std::vector<tree::Element> files = map->getNode(0)->elements();
  MemoryRecoverer sink;
  EXPECT_TRUE(map->recoverFile(&sink, {"Other"}, files[0]));
  EXPECT_EQ(sink.name, "2.big");
  EXPECT_EQ(sink.size, 65537u);
  EXPECT_EQ(sink.path, std::vector<std::string>{"Other"});
  EXPECT_EQ(sink.data, bytesAt(2 * kSector, 65537));
  // 128 sectors, then the one sector of which one byte is written.
  ASSERT_EQ(reader_->calls().size(), 2u);
  EXPECT_EQ(reader_->calls()[0].offset, 2 * kSector);
  EXPECT_EQ(reader_->calls()[0].length, 65536u);
  EXPECT_EQ(reader_->calls()[1].length, kSector);

  EXPECT_TRUE(map->recoverFile(&sink, {}, files[1]));
  EXPECT_EQ(sink.data, "");
  EXPECT_EQ(sink.ended, 2);
}

class FoundFilesTreeBadSectorTest : public FoundFilesTreeTest {
 protected:
  FoundFilesTreeBadSectorTest() : FoundFilesTreeTest({40, 41, 140}) {}
};

// A failed chunk is read again sector by sector: only the bad sectors are filled.
TEST_F(FoundFilesTreeBadSectorTest, OnlyUnreadableSectorsAreFilled) {
  auto map = build("", {found(30 * kSector, 120 * kSector + 100, "x")});
  MemoryRecoverer sink;
  LogCapture log;
  EXPECT_FALSE(map->recoverFile(&sink, {}, map->getNode(0)->elements().at(0)));
  std::string expected = bytesAt(30 * kSector, 120 * kSector + 100);
  for (uint64_t bad : {40, 41, 140}) {
    std::string fill(kSector, ' ');
    tree::fillUnreadable(&fill[0], kSector);
    expected.replace((bad - 30) * kSector, kSector, fill);
  }
  EXPECT_EQ(sink.data, expected);
  EXPECT_EQ(log.text(), "CbrMapImpl(148): 30 121\nCbrMapImpl(149): 40\nCbrMapImpl(149): 41\nCbrMapImpl(149): 140\n");
}

// A size past the source's end copies what there is and reports an error, rather
// than filling without end.
TEST_F(FoundFilesTreeTest, ASizePastTheSourcesEndStopsThere) {
  auto map = build("", {found(290 * kSector, UINT64_MAX, "huge"), found(400 * kSector, 1000, "gone")});
  const std::vector<tree::Element> files = map->getNode(0)->elements();
  MemoryRecoverer sink;
  LogCapture log;
  EXPECT_FALSE(map->recoverFile(&sink, {}, files[0]));
  EXPECT_EQ(sink.data, bytesAt(290 * kSector, 10 * kSector));
  EXPECT_NE(log.text().find("CbrMapImpl(140): 290 18446744073709551615 5120\n"), std::string::npos);
  EXPECT_EQ(sink.ended, 1);
  EXPECT_FALSE(map->recoverFile(&sink, {}, files[1]));
  EXPECT_EQ(sink.data, "");
}

// A file that ends in the source's last sector, or exactly with it, is whole.
TEST_F(FoundFilesTreeTest, AFileEndingWithTheSourceIsWhole) {
  struct Case {
    uint64_t sector, size;
    bool whole;
  };
  const Case cases[] = {{290, 10 * kSector, true}, {295, 5 * kSector - 100, true}, {299, kSector, true},
                        {290, 10 * kSector + 1, false}};
  for (const Case& c : cases) {
    auto map = build("", {found(c.sector * kSector, c.size, "end")});
    MemoryRecoverer sink;
    LogCapture log;
    EXPECT_EQ(map->recoverFile(&sink, {}, map->getNode(0)->elements().at(0)), c.whole) << c.sector << " " << c.size;
    EXPECT_EQ(sink.data, bytesAt(c.sector * kSector, std::min(c.size, (300 - c.sector) * kSector))) << c.sector;
  }
}

TEST_F(FoundFilesTreeTest, ReadFileDataReadsPartialAndWholeSectors) {
  auto map = build("", {found(7 * kSector, 3000, "v")});
  const tree::Element file = map->getNode(0)->elements().at(0);
  struct Case {
    uint64_t offset;
    uint32_t length;
  };
  // Within one sector, across two, whole sectors, and the three parts together;
  // reads are not clipped to the file's size.
  for (const Case& c : std::vector<Case>{{510, 10}, {0, 512}, {3, 4}, {100, 2000}, {1024, 1024}, {2999, 5000}}) {
    std::string buffer(c.length, '\0');
    EXPECT_EQ(map->readFileData(file, &buffer[0], c.length, c.offset), int(c.length));
    EXPECT_EQ(buffer, bytesAt(7 * kSector + c.offset, c.length)) << c.offset;
  }
  char byte;
  EXPECT_EQ(map->readFileData(file, &byte, 0, 0), 0);
  LogCapture log;
  EXPECT_EQ(map->readFileData(file, &byte, 1, 293 * kSector), -5);  // past the source
  EXPECT_NE(log.text().find("CbrMapImpl(204): 300\n"), std::string::npos);
  // A sector number past 64 bits is refused without a read.
  const size_t calls = reader_->calls().size();
  const tree::Element far("far", UINT64_MAX - 1, tree::kNoIndex, 1, tree::kNoTime);
  EXPECT_EQ(map->readFileData(far, &byte, 1, 1024), -5);
  EXPECT_EQ(reader_->calls().size(), calls);
}

}  // namespace
