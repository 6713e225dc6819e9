/*
 * Runs the save and load dialogs for a scan against a real FAT16 image in a temporary folder. One
 * analyzer and one chooser serve four dialog runs in a row: a declined question, a plain save, a
 * save under a taken name and a cancelled load. The order matters, since the first run needs a
 * scan not yet saved and the later ones build on the state left before them. Each run lists its
 * GUI steps in a fresh driver and then makes the call that opens the dialogs.
 */
#include "wizard/scan_file_dialogs.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/analyzer.h"
#include "analysis/scan_state.h"
#include "app/file_chooser.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

TEST(ScanFileDialogs, SaveAsksFirstSavesWhereToldAndLoadCancelKeepsTheScan) {
  TempDir folder;
  const std::string image = folder.file("fat.img");
  ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image) + " && mkfs.vfat -F 16 -s 1 " + shellQuote(image) +
                          " >/dev/null"),
            0);
  // Declared before the analyzer, which is given its address and so must not outlive it.
  gtk::Interface ui(nullptr);
  Analyzer analyzer(&ui);
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image).c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  // release() hands the reader over to the counted pointer; the unique_ptr is empty from here on.
  analyzer.state().setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  analyzer.state().record().setDescription("fat.img");
  // 16384 sectors of 512 bytes are the whole 8 MiB image. What scan returns is recorded as the
  // scanned count, which the cancelled load at the end must leave alone.
  analyzer.state().record().setScannedCount(analyzer.scan(0, 16384, nullptr));
  ASSERT_FALSE(analyzer.state().saved());
  gtk::FileChooser chooser;
  const std::string scans = folder.file("scans");
  g_mkdir(scans.c_str(), 0755);
  chooser.setFolder(scans);
  // The save step below types no name, so this also pins down the name the dialog suggests.
  const std::string saved = scans + "/Scan.bin";

  // No to the question: nothing is saved and no file dialog opens.
  GuiDriver declined;
  // The question comes up because the last argument of the call is true; the later saves pass
  // false and have no step for it.
  declined.step("decline", [&] { return declined.clickIn("Question", GTK_STOCK_NO); });
  int result = -1;
  declined.run([&] { result = gtk::saveScanWithDialog(chooser, ui, analyzer.state(), true); });
  // Declining gives 1, the same as a finished save, so the result alone does not tell whether a
  // file was written. The two checks below do.
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(g_file_test(saved.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(analyzer.state().saved()) << "asked again next time";

  GuiDriver save;
  save.step("the suggested name, accepted", [&] {
    GtkWindow* dialog = findWindow("Save File");
    return dialog && save.clickIn("Save File", GTK_STOCK_SAVE);
  });
  save.step("confirmation", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    // rfind from position 0 can match only at the start, so this tests how the message begins and
    // leaves the rest of it open.
    EXPECT_EQ(guitest::messageText(box).rfind("The scan has been saved as " + saved + ".", 0), 0u)
        << guitest::messageText(box);
    return save.clickIn("Information", GTK_STOCK_OK);
  });
  save.run([&] { result = gtk::saveScanWithDialog(chooser, ui, analyzer.state(), false); });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(g_file_test(saved.c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_TRUE(analyzer.state().saved());

  // A name that is taken: nobody is asked to replace it, the file there stays as it
  // was, and the box names the file the scan really went into. The taken file is hidden, so the
  // dialog lists nothing for GTK to cache icons of.
  const std::string taken = folder.file("taken");
  g_mkdir(taken.c_str(), 0755);
  chooser.setFolder(taken);
  const std::string older = taken + "/.Scan.bin";
  ASSERT_TRUE(g_file_set_contents(older.c_str(), "older", -1, nullptr));
  GuiDriver again;
  again.step("the taken name, accepted", [&] {
    GtkWindow* dialog = findWindow("Save File");
    if (!dialog) return false;
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), ".Scan.bin");
    return again.clickIn("Save File", GTK_STOCK_SAVE);
  });
  // The search for a Replace button comes before the test for the box, so it also runs on a try
  // that finds no box yet.
  again.step("the numbered name", [&] {
    for (GtkWindow* window : guitest::visibleWindows()) {
      EXPECT_EQ(guitest::findByLabel(GTK_WIDGET(window), "_Replace"), nullptr) << "asked to replace a kept file";
    }
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    // The number goes before the extension: .Scan.bin is taken, so the scan lands in .Scan-1.bin.
    EXPECT_EQ(guitest::messageText(box).rfind("The scan has been saved as " + taken + "/.Scan-1.bin.", 0), 0u)
        << guitest::messageText(box);
    return again.clickIn("Information", GTK_STOCK_OK);
  });
  // The scan already counts as saved here, yet the call still writes a second file.
  again.run([&] { result = gtk::saveScanWithDialog(chooser, ui, analyzer.state(), false); });
  EXPECT_EQ(result, 1);
  gchar* kept = nullptr;
  ASSERT_TRUE(g_file_get_contents(older.c_str(), &kept, nullptr, nullptr));
  EXPECT_STREQ(kept, "older");
  // GLib allocated the text, so g_free releases it.
  g_free(kept);
  EXPECT_TRUE(g_file_test((taken + "/.Scan-1.bin").c_str(), G_FILE_TEST_IS_REGULAR));

  const uint64_t count = analyzer.state().record().scannedCount();
  // Opened on a folder of its own, so the dialog lists nothing for GTK to cache icons of.
  const std::string empty = folder.file("empty");
  g_mkdir(empty.c_str(), 0755);
  chooser.setFolder(empty);
  GuiDriver load;
  load.step("cancel", [&] { return findWindow("Open File") && load.clickIn("Open File", GTK_STOCK_CANCEL); });
  load.run([&] { result = gtk::loadScanWithDialog(chooser, ui, analyzer.state()); });
  // A cancelled load gives 0, unlike the 1 of the calls above.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(analyzer.state().record().scannedCount(), count);
}

}  // namespace
