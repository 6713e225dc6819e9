// A FAT volume of 20,000 nested folders: its tree is built, walked, tagged and
// recovered with a progress window attached, as the analysis and the browser do.
// Each folder level costs the same whatever its depth and nothing recurses over the
// depth, so this runs in moments, under the sanitizers too.
#include "fat_tree_fixtures.h"
#include "nested_fat_volume.h"
#include "tree/create_map.h"
#include "tree/progress_path.h"
#include "tree/recover_walk.h"
#include "tree/tree_walks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

constexpr uint32_t kFolders = 20000;

// Every progress window it opens keeps the longest main text shown and the count.
class MeasuringUi : public FrTreeInterface {
 public:
  unsigned message(bool, const std::string& markup, bool, const char*) override {
    ADD_FAILURE() << "unexpected question: " << markup;
    return 1;
  }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override {
    return std::unique_ptr<InterfaceCallback>(new Window(*this));
  }

  size_t texts = 0;
  std::string longest;

 private:
  class Window : public InterfaceCallback {
   public:
    explicit Window(MeasuringUi& ui) : ui_(ui) {}
    void setText(uint64_t kind, const std::string& text) override {
      if (kind != kMainText) return;
      ++ui_.texts;
      if (text.size() > ui_.longest.size()) ui_.longest = text;
    }

   private:
    MeasuringUi& ui_;
  };
};

// The progress line at the deepest levels: the last levels only.
std::string deepestProgressText() {
  std::string text = "...";
  for (size_t i = 0; i < tree::kProgressPathLevels; ++i) text += "\\D";
  return text;
}

TEST(FatTreeDeepTest, TwentyThousandNestedFoldersAreBuiltWalkedAndRecovered) {
  TempDir dir("quarvik-deep");
  const std::string image = dir.file("deep.img");
  {
    const std::vector<uint8_t> volume = nested_fat_volume::build(kFolders);
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size()));
    ASSERT_TRUE(out.good());
  }
  // fsck.fat counts every folder and the file, and finds nothing to mend.
  const CommandResult fsck = runCommand("fsck.fat -n " + q(image) + " 2>&1");
  ASSERT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_NE(fsck.output.find(std::to_string(kFolders + 1) + " files"), std::string::npos) << fsck.output;

  CountedPointer<Driver> driver = openDriver(image);
  FS_PARAMS params;
  ASSERT_TRUE(readFatParams(*driver, 0, params));
  ScanResults results;
  scanWhole(*driver, results);
  EXPECT_GE(results.directoryRuns.size(), 1u);

  MeasuringUi ui;
  CountedPointer<tree::Map> map = tree::createMap(driver, params, results, true, &ui);
  ASSERT_NE(map.get(), nullptr);
  EXPECT_GE(ui.texts, size_t(kFolders));
  EXPECT_TRUE(ui.longest == deepestProgressText()) << "longest progress text: " << ui.longest.size() << " bytes";

  // Every folder hangs in its place: nothing went to "Found".
  tree::ParserStatistics counted;
  tree::ParserInformation(map.get()).run(&counted, false, &ui);
  EXPECT_EQ(counted.all.folders, kFolders);
  EXPECT_EQ(counted.all.files, 1u);

  const int flags = 0;
  tree::ParserFilter(map.get(), &flags).run(&ui);
  ASSERT_TRUE(tree::ParserSelect(map.get(), "").run(tree::topPosition, true, &ui));
  MemoryRecoverer sink;
  std::ostringstream report;
  tree::ParserRecover walk(map.get(), &report, &sink, &ui);
  walk.run();
  EXPECT_EQ(walk.errorFileCount(), 0);
  ASSERT_EQ(sink.ended, 1);
  EXPECT_EQ(sink.name, nested_fat_volume::kDeepFileName);
  EXPECT_EQ(sink.data, nested_fat_volume::kDeepFileText);
  EXPECT_TRUE(sink.path == std::vector<std::string>(kFolders, "D")) << sink.path.size() << " levels";
  EXPECT_NE(report.str().find(nested_fat_volume::kDeepFileName), std::string::npos);
  EXPECT_TRUE(ui.longest == deepestProgressText()) << "longest progress text: " << ui.longest.size() << " bytes";
}

}  // namespace
