#include "tree/recover_walk.h"

#include "fat_tree_fixtures.h"
#include "foundation/bitmap.h"
#include "support/log_capture.h"
#include "support/refusing_destination.h"
#include "support/scratch_mount.h"
#include "tree/fat_tree.h"
#include "tree/memory_tree.h"
#include "tree/recoverer_copy_off.h"
#include "tree/tree_walks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

// Answers questions from a script and keeps what was asked.
class ScriptedUi : public FrTreeInterface {
 public:
  unsigned message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) override {
    EXPECT_TRUE(question);
    EXPECT_TRUE(defaultNo);
    EXPECT_STREQ(checkLabel, "_Don't ask me again");
    asked.push_back(markup);
    if (answers.empty()) return 1;  // No
    const unsigned answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override {
    return std::unique_ptr<InterfaceCallback>(new InterfaceCallback);
  }

  std::deque<unsigned> answers;
  std::vector<std::string> asked;
};

constexpr unsigned kYes = 0;
constexpr unsigned kYesDontAskAgain = FrTreeInterface::kCheckBoxTicked;
constexpr unsigned kNo = 1;

// A FAT16 volume filled by mcopy from a folder, its tree with every file tagged, and
// a destination folder.
class RecoverWalkTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string content = dir_.file("content");
    ASSERT_TRUE(disk_fixtures::runTools(
        "mkdir -p " + q(content) + "\ncd " + q(content) +
        "\nmkdir -p A/B 'Long Folder' Z\n"
        "echo top > TOP.TXT\n"
        "echo f > A/B/F.TXT\n"
        "echo g > A/B/G.TXT\n"
        "echo 'Grüße' > 'Long Folder/Grüße.txt'\n"
        "python3 -c 'import random, sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(50000))' "
        "> 'Long Folder/Some data.bin'\n"
        "echo z > Z/Z.TXT\n"));
    image_ = dir_.file("disk.img");
    ASSERT_TRUE(disk_fixtures::makeSparseImage(image_, kSectors));
    ASSERT_TRUE(disk_fixtures::formatFat(image_, 0, kSectors, 16, "RECOVER", 4));
    ASSERT_TRUE(disk_fixtures::copyTreeToFat(image_, 0, content));

    driver_ = openDriver(image_);
    ASSERT_TRUE(readFatParams(*driver_, 0, params_));
    scanWhole(*driver_, results_);
    const Bitmap selection(params_.fat.sectorsPerFat);
    map_.reset(new tree::FATMapImpl(driver_, params_.fat, selection, &results_.unreadable, results_.directoryRuns));
    map_->processPending();
    map_->analyzeFoundFiles();
    map_->processPending();
    tree::ParserSelect tagAll(map_.get(), "");
    ASSERT_TRUE(tagAll.run(tree::topPosition, true, nullptr));
    // The tree lists the volume label as an empty file in the root; mcopy does not.
    OwnedPointer<tree::MapIterator> cursor = map_->createIterator(tree::topPosition, true, false);
    ASSERT_TRUE(cursor->down());
    while (cursor->name() != "RECOVER") ASSERT_TRUE(cursor->next());
    tagAll.run(cursor->position(), false, nullptr);
  }

  // What mcopy reads from the volume, for diff -r.
  std::string mtoolsCopy() {
    const std::string copy = dir_.file("mcopy");
    EXPECT_TRUE(disk_fixtures::runTools("mkdir " + q(copy) + "\nmcopy -s -n -i " +
                                        disk_fixtures::mtoolsImage(image_, 0) + " '::/*' " + q(copy)));
    return copy;
  }

  tree::ParserStatistics tagged() {
    tree::ParserStatistics counts;
    tree::ParserInformation information(map_.get());
    information.run(&counts, true, nullptr);
    return counts;
  }

  static constexpr uint32_t kSectors = 40000;
  TempDir dir_{"quarvik-recover-walk"};
  TempDir dest_{"quarvik-recover-dest"};
  std::string image_;
  CountedPointer<Driver> driver_;
  FS_PARAMS params_;
  ScanResults results_;
  std::unique_ptr<tree::FATMapImpl> map_;
};

// The report line of the file whose name starts the line, or "" when none does.
std::string lineOf(const std::string& report, const std::string& name) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
  }
  return "";
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A failed file's line: the error mark, and for a file the sink left nothing of,
// the note that it was not written.
bool markedWithErrors(const std::string& line) { return line.find(" (recovered with errors)") != std::string::npos; }

const std::vector<std::string> kFiles = {"TOP.TXT", "F.TXT", "G.TXT", "Grüße.txt", "Some data.bin", "Z.TXT"};

TEST_F(RecoverWalkTest, RecoversEveryTaggedFileAndUntagsIt) {
  ASSERT_EQ(tagged().selected.files, kFiles.size());
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  ScriptedUi ui;
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  walk.run();

  const CommandResult diff = runCommand("diff -r " + q(mtoolsCopy()) + " " + q(dest_.path()) + " 2>&1");
  EXPECT_EQ(diff.status, 0) << diff.output;
  EXPECT_EQ(diff.output, "");
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(walk.errorFileCount(), 0);
  EXPECT_EQ(walk.splitFileCount(), 0);
  EXPECT_FALSE(walk.interrupted());
  EXPECT_EQ(walk.recoveredCounts().files, kFiles.size());
  EXPECT_EQ(walk.recoveredCounts().folders, 4u);

  const std::string body = report.str();
  for (const std::string& name : kFiles) {
    const std::string line = lineOf(body, name);
    EXPECT_NE(line, "") << name << "\n" << body;
    EXPECT_EQ(line.find(" (recovered with errors)"), std::string::npos) << line;
  }
  // Headers only for levels holding files: "A" holds only a folder.
  EXPECT_NE(body.find("\nDirectory of \\\n\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\nDirectory of \\A\\B\n\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("\nDirectory of \\A\n"), std::string::npos) << body;
  // The totals: every file recovered and every folder entered (A, B, Long Folder, Z).
  const size_t totals = body.rfind("================ Total ================\n\t");
  ASSERT_NE(totals, std::string::npos) << body;
  EXPECT_TRUE(endsWith(body, " - 6 file(s) 4 folder(s)\n")) << body;

  // Everything recovered without error is untagged, the folders with it.
  const tree::ParserStatistics left = tagged();
  EXPECT_EQ(left.selected.files, 0u);
  EXPECT_EQ(left.selected.folders, 0u);
}

// A tagged file or folder the filter hides stays where it is: nothing of it is
// written or reported.
TEST_F(RecoverWalkTest, HiddenTaggedEntriesAreLeftBehind) {
  OwnedPointer<tree::MapIterator> cursor = map_->createIterator(tree::topPosition, false, false);
  ASSERT_TRUE(cursor->down());
  int hidden = 0;
  do {
    if (cursor->name() == "TOP.TXT" || cursor->name() == "A") {
      ASSERT_TRUE(cursor->isSelected()) << cursor->name();
      cursor->setVisible(false);
      ++hidden;
    }
  } while (cursor->next());
  ASSERT_EQ(hidden, 2);
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, nullptr);
  walk.run();

  EXPECT_EQ(runCommand("cd " + q(dest_.path()) + " && find . | sort").output,
            ".\n./Long Folder\n./Long Folder/Grüße.txt\n./Long Folder/Some data.bin\n./Z\n./Z/Z.TXT\n");
  EXPECT_EQ(walk.recoveredCounts().files, 3u);
  for (const char* name : {"TOP.TXT", "F.TXT", "G.TXT"}) EXPECT_EQ(lineOf(report.str(), name), "") << report.str();
  EXPECT_TRUE(endsWith(report.str(), " - 3 file(s) 2 folder(s)\n")) << report.str();
}

TEST_F(RecoverWalkTest, NothingTaggedWritesOnlyZeroTotals) {
  tree::ParserSelect untagAll(map_.get(), "");
  untagAll.run(tree::topPosition, false, nullptr);
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, nullptr);
  walk.run();
  EXPECT_EQ(report.str(), "\n================ Total ================\n\t0 - 0 file(s) 0 folder(s)\n");
}

// A file where the folder A must go: A gets a number, and its subfolder goes into
// the folder made for it.
TEST_F(RecoverWalkTest, FolderHeldByAFileTakesItsSubfoldersAlong) {
  ASSERT_EQ(runCommand("echo planted > " + q(dest_.file("A"))).status, 0);
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, nullptr);
  walk.run();
  EXPECT_EQ(walk.errorFileCount(), 0) << report.str();
  EXPECT_EQ(runCommand("cat " + q(dest_.file("A"))).output, "planted\n");
  // With the planted file gone and A-1 named A, the copy is the volume's tree.
  ASSERT_EQ(runCommand("rm " + q(dest_.file("A")) + " && mv " + q(dest_.file("A-1")) + " " + q(dest_.file("A"))).status,
            0);
  const CommandResult diff = runCommand("diff -r " + q(mtoolsCopy()) + " " + q(dest_.path()) + " 2>&1");
  EXPECT_EQ(diff.status, 0) << diff.output;
}

// A folder A in which nothing can be made: every file below A fails.
class FailingDestinationTest : public RecoverWalkTest {
 protected:
  void SetUp() override {
    RecoverWalkTest::SetUp();
    locked_.reset(new ImmutableFolder(dest_.file("A")));
    if (!locked_->made()) GTEST_SKIP() << "chattr +i is not possible here";
  }

  std::unique_ptr<ImmutableFolder> locked_;
};

// Without a user nobody can answer the question: the failed files are marked and
// counted, and every other file is recovered.
TEST_F(FailingDestinationTest, WithoutAUserTheWalkGoesOn) {
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, nullptr);
  {
    LogCapture quiet;
    walk.run();
  }
  EXPECT_EQ(walk.errorFileCount(), 2);
  EXPECT_EQ(walk.notWrittenFileCount(), 2);
  EXPECT_EQ(walk.firstFailure(), "Cannot make directory\n(" + dest_.path() + "/A/B)\n" + g_strerror(EPERM));
  const std::string body = report.str();
  for (const char* name : {"F.TXT", "G.TXT"}) {
    EXPECT_TRUE(endsWith(lineOf(body, name),
                         " (recovered with errors) (not written: " + std::string(g_strerror(EPERM)) + ")"))
        << body;
  }
  EXPECT_EQ(body.find("Interrupted"), std::string::npos) << body;
  EXPECT_TRUE(endsWith(body, " - 6 file(s) 4 folder(s)\n")) << body;
  // Only the folders the sink made: Long Folder and Z, not the A it could not fill.
  EXPECT_EQ(walk.recoveredCounts().folders, 2u);
  locked_.reset();
  const std::string copy = mtoolsCopy();
  const CommandResult diff = runCommand("diff -r " + q(copy) + " " + q(dest_.path()) + " 2>&1");
  EXPECT_EQ(diff.output, "Only in " + copy + "/A: B\n");
  EXPECT_EQ(tagged().selected.files, 2u);
}

TEST_F(FailingDestinationTest, YesWithDontAskAgainMarksEveryFailedFile) {
  tree::RecovererCopyOff sink(dest_.path(), "/a&b", 0);
  ScriptedUi ui;
  ui.answers = {kYesDontAskAgain};
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  walk.run();

  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0],
            "Cannot make directory\n(/a&amp;b/A/B)\n" + std::string(g_strerror(EPERM)) + "\nDo you want to continue?");
  EXPECT_EQ(walk.errorFileCount(), 2);
  const std::string body = report.str();
  for (const char* name : {"F.TXT", "G.TXT"}) {
    EXPECT_TRUE(markedWithErrors(lineOf(body, name))) << body;
  }
  EXPECT_NE(lineOf(body, "Z.TXT"), "") << body;
  EXPECT_EQ(lineOf(body, "Z.TXT").find("(recovered"), std::string::npos) << body;
  EXPECT_EQ(runCommand("cat " + q(dest_.file("Z/Z.TXT"))).output, "z\n");
  EXPECT_EQ(body.find("Interrupted"), std::string::npos) << body;
  // The failed files stay tagged, with the folders above them.
  const tree::ParserStatistics left = tagged();
  EXPECT_EQ(left.selected.files, 2u);
  EXPECT_EQ(left.selected.folders, 2u);
}

TEST_F(FailingDestinationTest, YesAsksAgainAtTheNextFailure) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  ScriptedUi ui;
  ui.answers = {kYes, kYes};
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  walk.run();
  EXPECT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(walk.errorFileCount(), 2);
}

TEST_F(FailingDestinationTest, NoStopsTheWalk) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  ScriptedUi ui;
  ui.answers = {kNo};
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  walk.run();

  ASSERT_EQ(ui.asked.size(), 1u);
  const std::string body = report.str();
  // The line in progress stays without its marks or newline, then the interruption.
  const std::string fLine = lineOf(body, "F.TXT");
  EXPECT_NE(fLine, "") << body;
  EXPECT_NE(body.find(fLine + "\n\n*** Interrupted ***\n"), std::string::npos) << body;
  EXPECT_EQ(lineOf(body, "G.TXT"), "") << body;
  EXPECT_EQ(body.find("(recovered with errors)"), std::string::npos) << body;
  EXPECT_NE(body.find("================ Total ================"), std::string::npos) << body;
  // TOP.TXT (root level first) was recovered; nothing after the No was.
  EXPECT_EQ(walk.errorFileCount(), 0);
  EXPECT_TRUE(walk.interrupted());
  EXPECT_EQ(walk.recoveredCounts().files, 1u);
  EXPECT_EQ(walk.recoveredCounts().bytes, 4u);
  EXPECT_EQ(runCommand("cat " + q(dest_.file("TOP.TXT"))).output, "top\n");
  EXPECT_NE(access(dest_.file("Z").c_str(), F_OK), 0);
  EXPECT_EQ(tagged().selected.files, kFiles.size() - 1);
}

// The report is written out before the question, so a user who leaves the program
// there still has a report of every file handled; the run ends with it written out.
TEST_F(FailingDestinationTest, ReportIsWrittenOutBeforeTheQuestion) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  std::ostringstream report;
  std::string writtenOut;
  struct AskingUi : ScriptedUi {
    const std::string* report = nullptr;
    std::vector<std::string> reportAtQuestion;
    unsigned message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) override {
      reportAtQuestion.push_back(*report);
      return ScriptedUi::message(question, markup, defaultNo, checkLabel);
    }
  } ui;
  ui.report = &writtenOut;
  ui.answers = {kNo};
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  walk.setReportFlush([&] { writtenOut = report.str(); });
  walk.run();

  ASSERT_EQ(ui.reportAtQuestion.size(), 1u);
  // TOP.TXT was recovered before F.TXT failed; F.TXT's line has begun.
  EXPECT_NE(lineOf(ui.reportAtQuestion[0], "TOP.TXT"), "") << ui.reportAtQuestion[0];
  EXPECT_NE(ui.reportAtQuestion[0].find("\nF.TXT "), std::string::npos) << ui.reportAtQuestion[0];
  EXPECT_EQ(writtenOut, report.str());
}

// A destination too small for "Some data.bin": it is removed and marked with the
// cause, the files before and after it are written, and only what was made counts.
TEST_F(RecoverWalkTest, FileTheDestinationHasNoRoomForIsRemovedAndMarked) {
  const std::string small = dest_.file("small");
  ScratchMount disk(small, small, {{"true", "mount -t tmpfs -o size=32k tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  tree::RecovererCopyOff sink(small, small, 0);
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, nullptr);
  {
    LogCapture quiet;
    walk.run();
  }
  const std::string body = report.str();
  EXPECT_TRUE(endsWith(lineOf(body, "Some data.bin"),
                       " (recovered with errors) (not written: " + std::string(g_strerror(ENOSPC)) + ")"))
      << body;
  EXPECT_EQ(walk.errorFileCount(), 1);
  EXPECT_EQ(walk.notWrittenFileCount(), 1);
  EXPECT_NE(access((small + "/Long Folder/Some data.bin").c_str(), F_OK), 0);
  EXPECT_EQ(runCommand("cat " + q(small + "/Z/Z.TXT")).output, "z\n");
  EXPECT_EQ(commandOutput("cd " + q(small) + " && find . -type f | wc -l"), "5\n");
  EXPECT_EQ(walk.recoveredCounts().files, 5u);
  EXPECT_EQ(walk.recoveredCounts().folders, 4u);
}

// Hands everything to the copy-off sink but fails a file after failAfter bytes, as a
// destination that fills up while the second part is written.
class FillingSink : public tree::Recoverer {
 public:
  FillingSink(tree::Recoverer& sink, uint64_t failAfter) : sink_(sink), failAfter_(failAfter) {}
  void beginFile(const tree::FileInfo& info, const std::vector<std::string>& path) override {
    given_ = 0;
    sink_.beginFile(info, path);
    partCount_ = sink_.partCount();
  }
  void write(const void* data, uint32_t length) override {
    const uint32_t taken = uint32_t(std::min<uint64_t>(length, failAfter_ - given_));
    given_ += taken;
    sink_.write(data, taken);
    partCount_ = sink_.partCount();
    // The parts written before stay: only the marks are looked at here.
    if (taken < length) throw Exception("Cannot write to file\n(full)", ENOSPC, true);
  }
  void endFile() override { sink_.endFile(); }
  size_t unsettledFiles() const override { return sink_.unsettledFiles(); }
  bool wantsSettling() const override { return sink_.wantsSettling(); }
  void settleOldest() override { sink_.settleOldest(); }

 private:
  tree::Recoverer& sink_;
  uint64_t failAfter_;
  uint64_t given_ = 0;
};

// Parts of 20,000 bytes: the 50,000-byte file is written in three.
struct SplitCase {
  const char* label;
  uint64_t failAfter;  // bytes of a file the destination takes
  const char* marks;
  int errors;
};

class SplitFileTest : public RecoverWalkTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(SplitFileTest, MarksSplitBeforeErrors) {
  const SplitCase& c = GetParam();
  tree::RecovererCopyOff copyOff(dest_.path(), dest_.path(), 20000);
  FillingSink sink(copyOff, c.failAfter);
  ScriptedUi ui;
  ui.answers = {kYes};
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  walk.run();

  const std::string line = lineOf(report.str(), "Some data.bin");
  EXPECT_TRUE(endsWith(line, c.marks)) << line;
  EXPECT_EQ(walk.splitFileCount(), 1);
  EXPECT_EQ(walk.errorFileCount(), c.errors);
  EXPECT_EQ(ui.asked.size(), size_t(c.errors));
  // The files after it are not marked split.
  EXPECT_EQ(lineOf(report.str(), "Z.TXT").find("(split"), std::string::npos) << report.str();
  if (c.errors == 0) {
    const std::string parts = q(dest_.file("Long Folder/Some data.bin"));
    const std::string original = q(mtoolsCopy() + "/Long Folder/Some data.bin");
    EXPECT_EQ(runCommand("cat " + parts + " " + parts + ".v1 " + parts + ".v2 | cmp - " + original).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, SplitFileTest,
                         testing::Values(SplitCase{"Whole", UINT64_MAX, " (split file)", 0},
                                         SplitCase{"SecondPartFails", 30000, " (split file) (recovered with errors)", 1}),
                         [](const testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.label); });

// A tree that reports its own failures: "a-split.bin" is written in three parts of
// 4 bytes, "b-gone.bin" fails before the sink hears of it (a record that cannot be
// loaded), "c-holes.bin" is written whole but with unreadable parts.
class ScriptedTree : public memory_tree::MemoryTree {
 public:
  using MemoryTree::MemoryTree;
  bool recoverFile(tree::Recoverer* sink, const std::vector<std::string>& path, const tree::Element& file) override {
    if (file.name() == "b-gone.bin") return false;
    const std::string data = file.name() == "a-split.bin" ? "0123456789ab" : "data";
    sink->beginFile(tree::FileInfo(file.name(), data.size(), 1000000000u), path);
    sink->write(data.data(), uint32_t(data.size()));
    sink->endFile();
    return file.name() != "c-holes.bin";
  }
};

TEST(RecoverWalkMarksTest, TreeFailuresAreMarkedWithoutQuestions) {
  memory_tree::Disk disk;
  disk.directories[1].entries = {tree::Element("a-split.bin", 101, tree::kNoIndex, 12, 1000000000u),
                                 tree::Element("b-gone.bin", 102, tree::kNoIndex, 4, 1000000000u),
                                 tree::Element("c-holes.bin", 103, tree::kNoIndex, 4, 1000000000u)};
  ScriptedTree map(1, false, true, disk);
  tree::ParserSelect tagAll(&map, "");
  ASSERT_TRUE(tagAll.run(tree::topPosition, true, nullptr));
  TempDir dest("quarvik-recover-marks");
  tree::RecovererCopyOff sink(dest.path(), dest.path(), 4);
  ScriptedUi ui;
  std::ostringstream report;
  tree::ParserRecover walk(&map, &report, &sink, &ui);
  walk.run();

  const std::string body = report.str();
  EXPECT_TRUE(endsWith(lineOf(body, "a-split.bin"), " (split file)")) << body;
  // Not split, though the sink's part counter still shows a-split.bin's parts.
  EXPECT_EQ(lineOf(body, "b-gone.bin").find(" (split file)"), std::string::npos) << body;
  EXPECT_TRUE(markedWithErrors(lineOf(body, "b-gone.bin"))) << body;
  EXPECT_TRUE(markedWithErrors(lineOf(body, "c-holes.bin"))) << body;
  EXPECT_EQ(lineOf(body, "c-holes.bin").find(" (split file)"), std::string::npos) << body;
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(walk.splitFileCount(), 1);
  EXPECT_EQ(walk.errorFileCount(), 2);
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"a-split.bin", "a-split.bin.v1", "a-split.bin.v2", "c-holes.bin"}));

  // Only the file recovered without error lost its tag.
  tree::ParserStatistics left;
  tree::ParserInformation information(&map);
  information.run(&left, true, nullptr);
  EXPECT_EQ(left.selected.files, 2u);
}

// Fails the file named in `failures` at the step named there, as a destination that
// refuses a folder, a name, the data or the close.
class RefusingSink : public tree::Recoverer {
 public:
  explicit RefusingSink(std::map<std::string, std::string> failures) : failures_(std::move(failures)) {}
  void beginFile(const tree::FileInfo& info, const std::vector<std::string>&) override {
    name_ = info.name();
    failAt("begin");
  }
  void write(const void*, uint32_t) override { failAt("write"); }
  void endFile() override {
    failAt("end");
    written.push_back(name_);
  }
  std::vector<std::string> written;

 private:
  void failAt(const std::string& step) {
    const auto found = failures_.find(name_);
    if (found != failures_.end() && found->second == step) throw Exception("Cannot " + step + "\n(" + name_ + ")");
  }
  std::map<std::string, std::string> failures_;
  std::string name_;
};

TEST(RecoverWalkMarksTest, WithoutAUserEverySinkFailureFailsOnlyItsFile) {
  memory_tree::Disk disk;
  disk.directories[1].entries = {tree::Element("a.bin", 101, tree::kNoIndex, 4, 1000000000u),
                                 tree::Element("b.bin", 102, tree::kNoIndex, 4, 1000000000u),
                                 tree::Element("c.bin", 103, tree::kNoIndex, 4, 1000000000u),
                                 tree::Element("d.bin", 104, tree::kNoIndex, 4, 1000000000u),
                                 memory_tree::directory("sub", 2)};
  disk.directories[2].parent = 1;
  disk.directories[2].entries = {tree::Element("e.bin", 105, tree::kNoIndex, 4, 1000000000u)};
  ScriptedTree map(1, false, true, disk);
  tree::ParserSelect tagAll(&map, "");
  ASSERT_TRUE(tagAll.run(tree::topPosition, true, nullptr));
  RefusingSink sink({{"a.bin", "begin"}, {"b.bin", "write"}, {"c.bin", "end"}});
  std::ostringstream report;
  tree::ParserRecover walk(&map, &report, &sink, nullptr);
  walk.run();

  const std::string body = report.str();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    EXPECT_TRUE(markedWithErrors(lineOf(body, name))) << body;
  }
  EXPECT_EQ(sink.written, std::vector<std::string>({"d.bin", "e.bin"}));
  EXPECT_EQ(walk.errorFileCount(), 3);
  EXPECT_EQ(body.find("Interrupted"), std::string::npos) << body;
  EXPECT_TRUE(endsWith(body, " - 5 file(s) 1 folder(s)\n")) << body;
}

// Holds every ended file for a later sync, as a copy-off sink does, and wants the
// oldest settled once it holds batchFiles. The sync of a file named in failSync fails; the
// beginFile of cancelAt throws InterruptedException, as Cancel in the progress
// window does. Every sync checks that the report does not name the file yet.
class BatchingSink : public tree::Recoverer {
 public:
  BatchingSink(const std::ostringstream& report, size_t batchFiles) : report_(report), batchFiles_(batchFiles) {}

  void beginFile(const tree::FileInfo& info, const std::vector<std::string>&) override {
    if (info.name() == cancelAt) throw InterruptedException();
    name_ = info.name();
  }
  void write(const void*, uint32_t) override {}
  void endFile() override { unsettled_.push_back(name_); }
  size_t unsettledFiles() const override { return unsettled_.size(); }
  bool wantsSettling() const override { return unsettled_.size() >= batchFiles_; }
  void settleOldest() override {
    const std::string name = unsettled_.front();
    unsettled_.pop_front();
    EXPECT_EQ(report_.str().find(name), std::string::npos) << name << " reported before its sync\n" << report_.str();
    if (failSync.count(name)) throw Exception("Cannot write to file\n(" + name + ")");
    synced.insert(name);
  }

  std::set<std::string> failSync;
  std::string cancelAt;
  std::set<std::string> synced;  // the files whose sync returned without error

 private:
  const std::ostringstream& report_;
  size_t batchFiles_;
  std::deque<std::string> unsettled_;
  std::string name_;
};

// Three levels of files; the tree itself fails c-holes.bin (written, but with
// unreadable parts).
class BatchedWalkTest : public testing::Test {
 protected:
  BatchedWalkTest() : map_(1, false, true, disk()) {
    tree::ParserSelect tagAll(&map_, "");
    tagAll.run(tree::topPosition, true, nullptr);
  }

  static memory_tree::Disk disk() {
    memory_tree::Disk disk;
    disk.directories[1].entries = {fileNamed("r1.bin", 101), fileNamed("r2.bin", 102), fileNamed("r3.bin", 103),
                                   memory_tree::directory("sub", 2)};
    disk.directories[2].parent = 1;
    disk.directories[2].entries = {fileNamed("c-holes.bin", 104), fileNamed("s1.bin", 105), fileNamed("s2.bin", 106),
                                   fileNamed("s3.bin", 107), memory_tree::directory("deeper", 3)};
    disk.directories[3].parent = 2;
    disk.directories[3].entries = {fileNamed("d1.bin", 108), fileNamed("d2.bin", 109)};
    return disk;
  }
  static tree::Element fileNamed(const std::string& name, uint64_t address) {
    return tree::Element(name, address, tree::kNoIndex, 4, 1000000000u);
  }

  // The names of the files still tagged.
  std::set<std::string> stillTagged() {
    std::set<std::string> names;
    for (const char* name : kNames) {
      if (taggedFile(name)) names.insert(name);
    }
    return names;
  }
  bool taggedFile(const std::string& name) {
    OwnedPointer<tree::MapIterator> cursor = map_.createIterator(tree::topPosition, true, false);
    return findFile(*cursor, name) && cursor->isSelected();
  }
  static bool findFile(tree::MapIterator& cursor, const std::string& name) {
    if (!cursor.down()) return false;
    do {
      if (!cursor.isDirectory() && cursor.name() == name) return true;
      if (cursor.isDirectory()) {
        const tree::MapPosition here = cursor.position();
        if (findFile(cursor, name)) return true;
        cursor.setPosition(here);
      }
    } while (cursor.next());
    return false;
  }

  static constexpr const char* kNames[] = {"r1.bin", "r2.bin", "r3.bin", "c-holes.bin", "s1.bin",
                                           "s2.bin", "s3.bin", "d1.bin", "d2.bin"};
  ScriptedTree map_;
};

TEST_F(BatchedWalkTest, ReportIsTheSameWhateverTheBatch) {
  // Every file is settled at its end: the report as it always was.
  std::ostringstream expected;
  {
    ScriptedTree reference(1, false, true, disk());
    tree::ParserSelect tagAll(&reference, "");
    tagAll.run(tree::topPosition, true, nullptr);
    RefusingSink plain({});
    tree::ParserRecover walk(&reference, &expected, &plain, nullptr);
    walk.run();
  }
  for (size_t batch : {1, 2, 3, 4, 100}) {
    SCOPED_TRACE(batch);
    tree::ParserSelect tagAll(&map_, "");
    tagAll.run(tree::topPosition, true, nullptr);
    std::ostringstream report;
    BatchingSink sink(report, batch);
    tree::ParserRecover walk(&map_, &report, &sink, nullptr);
    walk.run();
    EXPECT_EQ(report.str(), expected.str());
    EXPECT_EQ(sink.unsettledFiles(), 0u);
    EXPECT_EQ(sink.synced.size(), 9u);
    EXPECT_EQ(walk.errorFileCount(), 1);
    EXPECT_EQ(stillTagged(), std::set<std::string>({"c-holes.bin"}));
  }
}

// A failed sync fails exactly its own file, whatever else the batch holds.
TEST_F(BatchedWalkTest, FailedSyncMarksOnlyItsFile) {
  for (bool withUser : {false, true}) {
    SCOPED_TRACE(withUser);
    tree::ParserSelect tagAll(&map_, "");
    tagAll.run(tree::topPosition, true, nullptr);
    std::ostringstream report;
    BatchingSink sink(report, 3);
    sink.failSync = {"s2.bin"};
    ScriptedUi ui;
    ui.answers = {kYes};
    tree::ParserRecover walk(&map_, &report, &sink, withUser ? &ui : nullptr);
    walk.run();

    const std::string body = report.str();
    for (const char* name : kNames) {
      const bool failed = std::string(name) == "s2.bin" || std::string(name) == "c-holes.bin";
      EXPECT_EQ(markedWithErrors(lineOf(body, name)), failed) << name << "\n" << body;
    }
    EXPECT_EQ(walk.errorFileCount(), 2);
    EXPECT_EQ(stillTagged(), std::set<std::string>({"c-holes.bin", "s2.bin"}));
    EXPECT_EQ(ui.asked, withUser ? std::vector<std::string>({"Cannot write to file\n(s2.bin)\nDo you want to continue?"})
                                 : std::vector<std::string>());
    EXPECT_EQ(body.find("Interrupted"), std::string::npos) << body;
  }
}

// Cancel while a batch waits: the files written before it are still settled and
// reported as their syncs came out, nobody is asked, and the file in progress
// keeps its line without marks.
TEST_F(BatchedWalkTest, CancelInTheMiddleOfABatchReportsOnlySyncedFilesWhole) {
  std::ostringstream report;
  BatchingSink sink(report, 100);
  sink.failSync = {"r2.bin"};
  sink.cancelAt = "s2.bin";
  ScriptedUi ui;
  tree::ParserRecover walk(&map_, &report, &sink, &ui);
  walk.run();

  const std::string body = report.str();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(sink.synced, std::set<std::string>({"r1.bin", "r3.bin", "c-holes.bin", "s1.bin"}));
  for (const char* name : {"r1.bin", "r3.bin", "s1.bin"}) {
    EXPECT_NE(lineOf(body, name), "") << body;
    EXPECT_EQ(lineOf(body, name).find("(recovered"), std::string::npos) << body;
  }
  for (const char* name : {"r2.bin", "c-holes.bin"}) EXPECT_TRUE(markedWithErrors(lineOf(body, name)));
  EXPECT_NE(body.find(lineOf(body, "s2.bin") + "\n\n*** Interrupted ***\n"), std::string::npos) << body;
  EXPECT_EQ(lineOf(body, "s2.bin").find("(recovered"), std::string::npos) << body;
  EXPECT_EQ(lineOf(body, "s3.bin"), "") << body;
  EXPECT_EQ(walk.errorFileCount(), 2);
  EXPECT_EQ(stillTagged(), std::set<std::string>({"r2.bin", "c-holes.bin", "s2.bin", "s3.bin", "d1.bin", "d2.bin"}));
}

// No at a failed sync ends the walk, but the rest of the batch is settled first.
TEST_F(BatchedWalkTest, NoAtAFailedSyncStillSettlesTheBatch) {
  std::ostringstream report;
  BatchingSink sink(report, 3);
  sink.failSync = {"r1.bin", "r3.bin"};
  ScriptedUi ui;
  ui.answers = {kNo};
  tree::ParserRecover walk(&map_, &report, &sink, &ui);
  walk.run();

  const std::string body = report.str();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(sink.synced, std::set<std::string>({"r2.bin"}));
  EXPECT_TRUE(markedWithErrors(lineOf(body, "r1.bin"))) << body;
  EXPECT_EQ(lineOf(body, "r2.bin").find("(recovered"), std::string::npos) << body;
  EXPECT_NE(body.find(lineOf(body, "r3.bin") + "\n"), std::string::npos) << body;
  EXPECT_TRUE(markedWithErrors(lineOf(body, "r3.bin"))) << body;
  EXPECT_NE(body.find("*** Interrupted ***"), std::string::npos) << body;
  EXPECT_EQ(lineOf(body, "s1.bin"), "") << body;
  EXPECT_EQ(walk.errorFileCount(), 2);
  EXPECT_FALSE(taggedFile("r2.bin"));
  EXPECT_TRUE(taggedFile("r1.bin"));
}

// The copy-off sink on a real volume, its sync of one file failing.
TEST_F(RecoverWalkTest, FailedSyncOfTheCopyIsThatFilesError) {
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0, [](int fd, const std::string& path) {
    return path == "A/B/G.TXT" ? EIO : tree::RecovererCopyOff::fsyncPart(fd, path);
  });
  ScriptedUi ui;
  ui.answers = {kYes};
  std::ostringstream report;
  tree::ParserRecover walk(map_.get(), &report, &sink, &ui);
  LogCapture log;
  walk.run();

  EXPECT_EQ(ui.asked, std::vector<std::string>({"Cannot write to file\n(" + dest_.path() + "/A/B/G.TXT)\n" +
                                                 g_strerror(EIO) + "\nDo you want to continue?"}));
  // The destination failed it: it does not stand half written under its name.
  EXPECT_NE(access(dest_.file("A/B/G.TXT").c_str(), F_OK), 0);
  EXPECT_TRUE(endsWith(lineOf(report.str(), "G.TXT"), " (not written: " + std::string(g_strerror(EIO)) + ")"));
  EXPECT_EQ(walk.notWrittenFileCount(), 1);
  EXPECT_NE(log.text().find("RecovererCopyOff(196): A/B/G.TXT " + std::string(g_strerror(EIO))), std::string::npos);
  const std::string body = report.str();
  for (const std::string& name : kFiles) {
    EXPECT_EQ(markedWithErrors(lineOf(body, name)), name == "G.TXT") << name << "\n" << body;
  }
  EXPECT_EQ(walk.errorFileCount(), 1);
  EXPECT_EQ(sink.unsettledFiles(), 0u);
  EXPECT_EQ(tagged().selected.files, 1u);
}

}  // namespace
