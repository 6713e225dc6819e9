/*
 * Runs tree::createMap over a tool-made FAT16 volume and checks the resulting map, the progress
 * titles, the log and what happens on cancel or refusal. SetUp makes the image, opens it, reads
 * its parameters and scans it, and the tests hand these to createMap. RecordingUi opens
 * RecordingProgress windows that write back into its own title list and window counter, so one
 * list holds the titles in order. Tests then read the map through the engine classes behind
 * tree::Map.
 */
#include "tree/create_map.h"

#include "support/log_capture.h"
#include "tree/fat_tree.h"
#include "fat_tree_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

// A progress window that records its titles and, when asked, is cancelled as soon as
// a given title shows: from then on every poll throws, as after the Cancel button.
class RecordingProgress : public InterfaceCallback {
 public:
  // Holds references to the owner's list and counter, so the RecordingUi must outlive its windows.
  RecordingProgress(std::vector<std::string>& titles, std::string cancelAt, int& open)
      : titles_(titles), cancelAt_(std::move(cancelAt)), open_(open) {
    ++open_;
  }
  // Balances the constructor's increment; a count back at 0 proves that the windows were
  // destroyed, also when a phase ended by exception.
  ~RecordingProgress() override { --open_; }
  void check() override {
    ++checks;
    if (cancelled_) throw InterruptedException();
  }
  // Setting a title does not throw; the next check() does. The flag stays set for this window, yet
  // later titles are still recorded, which lets a test see the phases after a cancel.
  void setText(uint64_t kind, const std::string& text) override {
    if (kind != kTitle) return;
    titles_.push_back(text);
    if (!cancelAt_.empty() && text == cancelAt_) cancelled_ = true;
  }
  int checks = 0;

 private:
  std::vector<std::string>& titles_;
  std::string cancelAt_;
  int& open_;
  bool cancelled_ = false;
};

class RecordingUi : public FrTreeInterface {
 public:
  explicit RecordingUi(std::string cancelAt = std::string()) : cancelAt_(std::move(cancelAt)) {}
  unsigned message(bool, const std::string& markup, bool, const char*) override {
    messages.push_back(markup);
    return 0;
  }
  // The opening title is recorded but not compared with cancelAt_. Cancelling at "Building Tree"
  // therefore waits until setText shows that title.
  std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) override {
    titles.push_back(title);
    return std::unique_ptr<InterfaceCallback>(new RecordingProgress(titles, cancelAt_, openWindows));
  }
  std::vector<std::string> titles;
  std::vector<std::string> messages;
  int openWindows = 0;

 private:
  std::string cancelAt_;
};

class CreateMapTest : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running on a half-made fixture. With 40000
  // sectors at 4 per cluster the volume has just under 10000 clusters, inside the FAT16 range.
  void SetUp() override {
    image = dir.file("disk.img");
    const VolumeShape shape{"SIXTEEN", 16, 63, 40000, 4};
    ASSERT_TRUE(makeVolume(dir, shape, image));
    driver = openDriver(image);
    ASSERT_TRUE(readFatParams(*driver, shape.startLba, params));
    scanWhole(*driver, results);
  }

  // The root's entry names, after the tree is shown.
  static std::vector<std::string> rootNames(tree::Map& map) {
    std::vector<std::string> names;
    auto& engine = dynamic_cast<tree::MapImpl&>(map);
    for (const tree::Element& element : map.getNode(engine.rootAddress())->elements()) {
      names.push_back(element.name());
    }
    return names;
  }

  TempDir dir{"quarvik-create-map"};
  std::string image;
  CountedPointer<Driver> driver;
  FS_PARAMS params;
  ScanResults results;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(CreateMapTest, FatTreeIsBuiltThroughEveryPhase) {
  for (const bool analyzeFats : {false, true}) {
    RecordingUi ui;
    LogCapture log;
    CountedPointer<tree::Map> map = tree::createMap(driver, params, results, analyzeFats, &ui);
    ASSERT_NE(map.get(), nullptr);
    std::vector<std::string> expected = {"Building Tree", "Building Tree", "Analyzing Found Files", "Finishing Tree"};
    // With FAT analysis the order becomes "Building Tree", "Analyzing FATs", "Building Tree", and
    // so on: the first is the window's opening title, the second "Building Tree" its phase.
    if (analyzeFats) expected.insert(expected.begin() + 1, "Analyzing FATs");
    EXPECT_EQ(ui.titles, expected);
    EXPECT_EQ(ui.openWindows, 0);
    EXPECT_FALSE(map->hasCallback());
    EXPECT_EQ(map->fileSystemKind(), tree::Map::kFat);
    EXPECT_NE(log.text().find("MapInterface(24): "), std::string::npos);
    EXPECT_NE(log.text().find("MapImpl(414): checkIntegrity"), std::string::npos);

    // Every directory reachable from the root was read while building.
    auto& fat = dynamic_cast<tree::FATMapImpl&>(*map);
    // Checked before rootNames() asks for a node, so an empty list is the work of createMap and
    // not of reading on demand.
    EXPECT_TRUE(fat.pendingList().empty());
    const std::vector<std::string> names = rootNames(*map);
    EXPECT_TRUE(contains(names, "DOCS"));
    EXPECT_TRUE(contains(names, "Überweisung"));
  }
}

TEST_F(CreateMapTest, CancelEndsOnlyThePhaseItComesIn) {
  // FAT analysis is switched on below because "Analyzing FATs" would otherwise not show and
  // nothing would be cancelled.
  for (const char* phase : {"Analyzing FATs", "Building Tree", "Analyzing Found Files"}) {
    RecordingUi ui(phase);
    CountedPointer<tree::Map> map = tree::createMap(driver, params, results, true, &ui);
    ASSERT_NE(map.get(), nullptr) << phase;
    EXPECT_EQ(ui.titles.back(), "Finishing Tree") << phase;
    EXPECT_EQ(ui.openWindows, 0);
    EXPECT_FALSE(map->hasCallback());
    // What was not read is read on demand.
    EXPECT_TRUE(contains(rootNames(*map), "DOCS")) << phase;
    auto& engine = dynamic_cast<tree::MapImpl&>(*map);
    const tree::Element* docs = nullptr;
    for (const tree::Element& element : map->getNode(engine.rootAddress())->elements()) {
      if (element.name() == "DOCS") docs = &element;
    }
    ASSERT_NE(docs, nullptr);
    // DOCS holds 40 note files beside other entries, hence a lower bound instead of an exact
    // count.
    EXPECT_GE(map->getNode(docs->address())->elementCount(), 40u) << phase;
  }
}

TEST_F(CreateMapTest, NoTreeForNtfsOtherCodesOrUnusableParameters) {
  struct Case {
    const char* what;
    FS_PARAMS params;
    const char* logged;
  };
  FS_PARAMS ntfs;
  ntfs.fsCode = FS_PARAMS::kNtfs;
  // A nonzero cluster size keeps this case apart from the zero-cluster one; the differing log tags
  // confirm which check refused.
  ntfs.ntfs.sectorsPerCluster = 8;
  FS_PARAMS none;
  // Copies of the usable parameters with one field changed, so the refusal can come from that
  // field alone.
  FS_PARAMS zeroCluster = params;
  zeroCluster.fat.sectorsPerCluster = 0;
  FS_PARAMS noFatKind = params;
  noFatKind.fat.sectorsPerFat = 13;
  const std::vector<Case> cases = {
      {"NTFS", ntfs, "MapInterface(45): "},
      {"no file system", none, "MapInterface(20): "},
      {"zero sectors per cluster", zeroCluster, "MapInterface(26): "},
      {"FAT size of no FAT kind", noFatKind, "MapInterface(26): "},
  };
  for (const Case& c : cases) {
    RecordingUi ui;
    LogCapture log;
    CountedPointer<tree::Map> map = tree::createMap(driver, c.params, results, true, &ui);
    EXPECT_EQ(map.get(), nullptr) << c.what;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << "\n" << log.text();
    EXPECT_EQ(ui.openWindows, 0);
    // A refusal goes to the log and returns a null map, without a message to the user.
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(CreateMapTest, WorksWithoutUserInterface) {
  // FAT analysis is requested here too, so that phase must also cope with having no window to
  // report to.
  CountedPointer<tree::Map> map = tree::createMap(driver, params, results, true, nullptr);
  ASSERT_NE(map.get(), nullptr);
  EXPECT_TRUE(contains(rootNames(*map), "README.TXT"));
}

}  // namespace
