// The whole road as a user takes it, in the program's own main window: the
// wizard (source, deep scan, file system), the browser (tag everything), Recover
// (destination, confirmation, summary); then the recovered files are compared
// with the originals and the report with a golden copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/scan_state.h"
#include "app/main_frame.h"
#include "app/scan_session.h"
#include "app/stock_items.h"
#include "foundation/config.h"
#include "main_window_road.h"
#include "recovery_images.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"
#include "wizard/browser_commands.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;
using main_window_road::runWizard;
using main_window_road::selectSourceFile;
using main_window_road::tagEverything;

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() { configuration_.set("Program Name", "Quarvik", false); }

  // Tags everything, recovers into a fresh folder and checks the report against
  // its golden copy; returns the folder.
  std::string recoverAll(MainFrame& frame, const std::string& golden) {
    tagEverything(frame);
    const std::string out = folder_.file("recovered");
    summary_ = main_window_road::recoverTo(frame, out);
    EXPECT_NE(summary_.find("You have recovered"), std::string::npos) << summary_;
    EXPECT_EQ(summary_.find("cancelled"), std::string::npos) << summary_;
    expectGoldenReport(out + ".txt", golden);
    return out;
  }

  // The report with what changes from run to run masked: the dates (of the
  // report and of files made today) and the source's path.
  void expectGoldenReport(const std::string& report, const std::string& golden) {
    std::ifstream in(report);
    ASSERT_TRUE(in) << report;
    std::ostringstream masked;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Date: ", 0) == 0) line = "Date: <masked>";
      for (size_t at; (at = line.find(folder_.path())) != std::string::npos;) line.replace(at, folder_.path().size(), "<folder>");
      masked << std::regex_replace(line, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}"), "<date>") << '\n';
    }
    const std::string goldenPath = std::string(QUARVIK_SOURCE_DIR) + "/tests/wizard/golden/" + golden;
    if (getenv("QUARVIK_UPDATE_GOLDEN")) std::ofstream(goldenPath) << masked.str();
    std::ifstream expected(goldenPath);
    ASSERT_TRUE(expected) << goldenPath;
    std::ostringstream expectedText;
    expectedText << expected.rdbuf();
    EXPECT_EQ(masked.str(), expectedText.str());
  }

  Config configuration_;
  TempDir folder_;
  std::string summary_;
};

// Every original came back whole, at its own path below the folder.
void expectSameFiles(const std::string& originals, const std::string& recovered) {
  const std::vector<std::string> files = recovery_images::originalFiles(originals);
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    EXPECT_EQ(md5sumOf(recovered + "/" + file), md5sumOf(originals + "/" + file)) << file;
  }
}

TEST_F(EndToEnd, WipedFat32Disk) {
  const std::string image = folder_.file("disk.img");
  const std::string originals = folder_.file("originals");
  ASSERT_TRUE(recovery_images::makeWipedFat32Disk(image, originals));
  MainFrame frame(configuration_);
  installWizardCommands(frame);
  ASSERT_TRUE(runWizard(frame, image, "FAT32"));
  EXPECT_EQ(frame.helpTopic(), "tree");
  expectSameFiles(originals, recoverAll(frame, "wiped_fat32_report.txt"));

  // Another source picked, then the wizard left: the browser of the old source
  // goes, since output is now checked against the new one.
  const std::string other = folder_.file("other.img");
  ASSERT_EQ(commandStatus("truncate -s 1M " + shellQuote(other)), 0);
  GuiDriver driver;
  driver.step("another source", [&] {
    GtkWindow* window = findWindow("Select Source");
    if (!window) return false;
    auto* view = GTK_TREE_VIEW(guitest::findByType(GTK_WIDGET(window), GTK_TYPE_TREE_VIEW));
    EXPECT_TRUE(selectSourceFile(view, other));
    return driver.clickIn("Select Source", gtk::kStockNext);
  });
  driver.step("leave the wizard", [&] {
    GtkWindow* window = findWindow("Scan");
    return window && driver.closeWindow(window);
  });
  driver.run([&] { frame.invoke(CommandId::kWizard); });
  EXPECT_FALSE(frame.hasView());
  EXPECT_EQ(frame.helpTopic(), "index");
}

}  // namespace

namespace {

TEST_F(EndToEnd, NtfsVolume) {
  const std::string image = folder_.file("ntfs.img");
  const std::string originals = folder_.file("originals");
  ASSERT_TRUE(recovery_images::makeNtfsVolume(image, originals, folder_.file("mnt")));
  MainFrame frame(configuration_);
  installWizardCommands(frame);
  ASSERT_TRUE(runWizard(frame, image, "NTFS"));
  expectSameFiles(originals, recoverAll(frame, "ntfs_report.txt"));
}

TEST_F(EndToEnd, FilesAmongNoise) {
  const std::string image = folder_.file("noise.img");
  const std::string originals = folder_.file("originals");
  ASSERT_TRUE(recovery_images::makeFilesAmongNoise(image, originals));
  MainFrame frame(configuration_);
  installWizardCommands(frame);
  ASSERT_TRUE(runWizard(frame, image, "Raw Sectors"));
  const std::string out = recoverAll(frame, "found_files_report.txt");
  // Found files are named by where they lie: each original is among them.
  const std::string recovered = commandOutput("find " + shellQuote(out) + " -type f -exec md5sum {} + | cut -c1-32");
  for (const std::string& file : recovery_images::originalFiles(originals)) {
    EXPECT_NE(recovered.find(md5sumOf(originals + "/" + file)), std::string::npos) << file;
  }
}

}  // namespace
