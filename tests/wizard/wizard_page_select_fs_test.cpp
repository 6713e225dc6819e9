/*
 * These tests drive the page that lists file systems, the component dialog and sector viewers it
 * opens, and the text functions behind them. The fixture formats a real FAT image with mkfs.vfat
 * and puts it through scan and analysis, so the expected values come from an actual volume. In the
 * window tests, steps are queued on a GuiDriver first and page.run() is started inside
 * driver.run(); a step returns false until the window it needs is there. The later tests call
 * describeComponents() and sectorDumpText() directly, partly on candidates filled in by hand, to
 * reach cases a small image cannot give.
 */
#include "wizard/wizard_page_select_fs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/scan_state.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "foundation/format.h"
#include "scan/disk_layout.h"
#include "scan/fs_candidate.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"
#include "wizard/file_system_components_dialog.h"
#include "wizard/sector_dump.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// 16384 sectors of 512 bytes make 8 MiB. At one sector per cluster this gives about 16 thousand
// clusters, inside the FAT16 range of 4085 to 65524.
constexpr uint64_t kImageSectors = 16384;

// Members are destroyed in reverse order, so the analyzer goes before the interface it points to,
// and the temporary folder with the image goes last. Keep analyzer_ declared after ui_.
class SelectFsPage : public ::testing::Test {
 protected:
  // GoogleTest runs this before each test of the fixture, so a FAT16 volume is always analysed
  // first; the FAT32 test then calls analyse() again to replace it.
  void SetUp() override { analyse("-F 16 -s 1 -n PICKME", kImageSectors); }

  // Makes a volume image of that many sectors with mkfs.vfat, scans and analyses it.
  void analyse(const std::string& mkfsOptions, uint64_t sectors) {
    const std::string image = folder_.file("fat.img");
    // The old image is removed first because every call uses the same name, and truncate then
    // makes a file of zeros with the exact length. The && chain stops at the first command that
    // fails, and its status fails the assertion. A failed ASSERT returns from analyse() only; when
    // that happens under SetUp, GoogleTest skips the test body.
    ASSERT_EQ(commandStatus("rm -f " + shellQuote(image) + " && truncate -s " + std::to_string(sectors * 512) + " " +
                            shellQuote(image) + " && mkfs.vfat " + mkfsOptions + " " + shellQuote(image) +
                            " >/dev/null"),
              0);
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image).c_str(), nullptr, 0);
    ASSERT_TRUE(reader);
    // release() gives the reader up to the counted pointer, so that two owners never delete it.
    // The 512 matches the sector size used for the length of the image.
    Driver* driver = new Driver(CountedPointer<dt::Reader>(reader.release()), 512);
    // A volume image, as the drives page describes a file: no partition table to show.
    driver->attributes().setByte(drive_key::kUsesPartitionTables, 0);
    analyzer_.state().resetScan();  // a second volume starts afresh
    // The driver must be in the state before the scan, and the scanned count must be recorded
    // before analyzeDrive() works on the results.
    analyzer_.state().setDriver(driver);
    analyzer_.state().record().setScannedCount(analyzer_.scan(0, sectors, nullptr));
    analyzer_.analyzeDrive();
  }

  TempDir folder_;
  gtk::Interface ui_{nullptr};
  Analyzer analyzer_{&ui_};
};

TEST_F(SelectFsPage, ListsTheFileSystemsAndBuildsTheChosenTree) {
  gtk::Wizard wizard(nullptr);
  gtk::WizardPageSelectFs page(&wizard, &analyzer_, nullptr, true);
  GuiDriver driver;
  driver.step("the offered file systems", [&] {
    if (!findWindow("Select Partition")) return false;
    // One row is expected: the image holds a single volume, and no file found by content has been
    // added to the state.
    const auto rows = guitest::modelRows(page.treeView());
    EXPECT_EQ(rows.size(), 1u);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0][0], "Partition 0");
      EXPECT_EQ(rows[0][1], "FAT16 File System");
      EXPECT_EQ(rows[0][2], formatSize(kImageSectors * 512));
    }
    // Next ends the page's run, which is what makes page.run() below return kWizardNext.
    return driver.clickIn("Select Partition", gtk::kStockNext);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardNext);
  ASSERT_NE(analyzer_.state().map().get(), nullptr) << "the tree was built";
  // The address is kept to tell the same tree from a rebuilt one: after the second run it must be
  // unchanged.
  tree::Map* built = analyzer_.state().map().get();

  // Again: No to a new listing keeps the tree and the page; Back leaves.
  GuiDriver again;
  again.step("next", [&] { return findWindow("Select Partition") && again.clickIn("Select Partition", gtk::kStockNext); });
  // The question comes up because a tree already exists from the first run; there was none to ask
  // about then.
  again.step("no new listing", [&] { return again.clickIn("Question", GTK_STOCK_NO); });
  again.step("back", [&] {
    // Back is pressed only once the question has gone, since the page below it cannot take the
    // click while the question is open.
    return !findWindow("Question") && again.clickIn("Select Partition", GTK_STOCK_GO_BACK);
  });
  again.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardBack);
  EXPECT_EQ(analyzer_.state().map().get(), built);
}

// The text a text view shows.
std::string textViewText(GtkWidget* root) {
  GtkWidget* view = guitest::findByType(root, GTK_TYPE_TEXT_VIEW);
  // Without a text view the result is empty, so a caller's comparison fails with a readable
  // message.
  if (!view) return "";
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // FALSE leaves invisible text out. GTK returns a newly allocated string, which is copied before
  // it is freed.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

// Whether the first occurrence of word in the text view carries the tag.
bool wordHasTag(GtkWidget* root, const std::string& word, const char* tag) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(guitest::findByType(root, GTK_TYPE_TEXT_VIEW)));
  GtkTextIter start, matchStart, matchEnd;
  gtk_text_buffer_get_start_iter(buffer, &start);
  // No flags means the search is case-sensitive, and the null limit lets it go on to the end of
  // the buffer.
  if (!gtk_text_iter_forward_search(&start, word.c_str(), GtkTextSearchFlags(0), &matchStart, &matchEnd, nullptr))
    return false;
  // The tag is tested at the first character of the match. For "Found" that is the boot sector's
  // status, or the FATs' status when the boot sector reads "Changed".
  return gtk_text_iter_has_tag(&matchStart, gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), tag));
}

// "xxh" for each byte, as the boot-sector view writes the jump instruction.
std::string hexBytes(const std::string& bytes) {
  std::string text;
  // The unsigned type matters for bytes from 80h up: as a signed char, EBh would be widened to a
  // negative int and printed as ffffffebh. The bytes EB 3C 90 give "ebh 3ch 90h".
  for (unsigned char byte : bytes) {
    // The longest piece is a space, two digits, the h and the terminating zero: five characters.
    char one[8];
    std::snprintf(one, sizeof one, "%s%02xh", text.empty() ? "" : " ", byte);
    text += one;
  }
  return text;
}

TEST_F(SelectFsPage, ViewFileSystemShowsTheComponentsAndTheirSectors) {
  // One file found by content gives the page its found-files row.
  cbr::FoundFile found;
  found.setOffset(0);
  found.setSize(512);
  analyzer_.state().foundFiles().push_back(found);
  // The boot sector is read straight from the image file, so the dump is checked against bytes
  // that did not pass through the reader or the scan.
  std::ifstream image(folder_.file("fat.img"), std::ios::binary);
  std::string bootSector(512, '\0');
  image.read(&bootSector[0], 512);

  gtk::Wizard wizard(nullptr);
  gtk::WizardPageSelectFs page(&wizard, &analyzer_, nullptr, true);
  // Set in the step that sees the component dialog and read in the later one that sees the dump,
  // so it has to outlive both.
  bool bootChanged = false;
  // The button is looked up afresh at each use, so no widget pointer is kept between steps.
  auto viewButton = [&] { return guitest::findByLabel(GTK_WIDGET(wizard.getWindow()), "_View File System"); };
  auto putCursor = [&](int row) {
    // The -1 ends the list of indices. The tree view does not take the path over, so it is freed
    // here.
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(page.treeView(), path, nullptr, FALSE);
    gtk_tree_path_free(path);
  };
  GuiDriver driver;
  driver.step("the found-files row cannot be viewed", [&] {
    if (!findWindow("Select Partition") || !viewButton()) return false;
    const auto rows = guitest::modelRows(page.treeView());
    EXPECT_EQ(rows.size(), 2u);
    if (rows.size() == 2) {
      EXPECT_EQ(rows[1][0], "Found Files");
    }
    EXPECT_TRUE(guitest::isSensitive(viewButton())) << "the cursor starts on the file system";
    // Moving the cursor is enough to update the button. Row 1 has no file system behind it, so the
    // button goes insensitive and the selection is null; the cursor must return to row 0 before
    // the click.
    putCursor(1);
    EXPECT_FALSE(guitest::isSensitive(viewButton()));
    EXPECT_EQ(page.selectedFileSystem(), nullptr);
    putCursor(0);
    return driver.click(viewButton());
  });
  driver.step("the components of the FAT16 volume", [&] {
    GtkWindow* dialog = findWindow("View File System");
    if (!dialog) return false;
    driver.screenshot("view-file-system");
    // The layout may rewrite a boot sector it would lay out otherwise; either way it was found.
    const FSCandidate* candidate = page.selectedFileSystem();
    EXPECT_TRUE(candidate);
    bootChanged = candidate && candidate->dl.bootRepair.status == SectorRepair::kChanged;
    // There is no partition table line, because analyse() marks the source as having none, and no
    // backup line, because this is FAT16.
    EXPECT_EQ(textViewText(GTK_WIDGET(dialog)),
              "LBA: 0\nSize: " + formatSize(kImageSectors * 512) + "\nBoot Sector - " +
                  (bootChanged ? "Changed" : "Found") + "\nFATs - Found\nRoot Directory - Found\n");
    EXPECT_TRUE(wordHasTag(GTK_WIDGET(dialog), "Found", "fg"));
    struct Button {
      const char* label;
      bool sensitive;
    };
    // The underscores mark mnemonics and are part of the labels searched for. A FAT16 volume
    // without a partition table leaves three buttons off: the table, the NTFS volume and the boot
    // sector backup.
    const Button buttons[] = {{"_Partition Table", false}, {"_Boot Sector", true},  {"_FATs", true},
                              {"_Root Directory", true},   {"_NTFS Volume", false}, {"Boot _Sector Backup", false}};
    for (const Button& button : buttons) {
      GtkWidget* widget = guitest::findByLabel(GTK_WIDGET(dialog), button.label);
      EXPECT_TRUE(widget) << button.label;
      if (widget) {
        EXPECT_EQ(guitest::isSensitive(widget), button.sensitive) << button.label;
      }
    }
    return driver.clickIn("View File System", "_Boot Sector");
  });
  driver.step("the boot sector's dump", [&] {
    GtkWindow* viewer = findWindow("Boot Sector");
    if (!viewer) return false;
    const std::string text = textViewText(GTK_WIDGET(viewer));
    // rfind() with position 0 can match only at the start, so this tests a prefix without
    // searching the whole dump.
    EXPECT_EQ(text.rfind("FAT16 Boot Sector (", 0), 0u) << text;
    EXPECT_NE(text.find(hexBytes(bootSector.substr(0, 3))), std::string::npos) << "the jump bytes\n" << text;
    // In a FAT boot sector the three jump bytes are followed by an eight-byte name, at offsets 3
    // to 10.
    EXPECT_NE(text.find("'" + bootSector.substr(3, 8) + "'"), std::string::npos) << "the maker's name\n" << text;
    // The label field is 11 bytes wide, so the six letters of PICKME are followed by five spaces.
    EXPECT_NE(text.find("'PICKME     '"), std::string::npos) << "the volume label\n" << text;
    // Both sides are bools, so the note must be there when the sector was rewritten and absent
    // when it was not.
    EXPECT_EQ(text.find("(Changed from ") != std::string::npos, bootChanged)
        << "a rewritten sector is compared with the one on the source\n" << text;
    return driver.closeWindow(viewer);
  });
  driver.step("the FAT mirror", [&] {
    // The next button is pressed only after the previous viewer has closed; the FAT mirror and
    // Cancel steps follow the same order.
    return !findWindow("Boot Sector") && driver.clickIn("View File System", "_FATs");
  });
  driver.step("choose the mirror", [&] { return driver.clickIn("Select FAT", "FAT _Mirror"); });
  driver.step("the mirror's dump", [&] {
    GtkWindow* viewer = findWindow("FAT");
    if (!viewer) return false;
    const FSCandidate* candidate = page.selectedFileSystem();
    EXPECT_TRUE(candidate);
    if (candidate) {
      // The second FAT follows the first directly, so its start is the first one's LBA plus the
      // length of one FAT. With a FAT at LBA 1 and 64 sectors long, the mirror would be at 65.
      const std::string mirror = "LBA=" + std::to_string(candidate->fats.fatLba + candidate->fats.sectorsPerFat);
      EXPECT_NE(textViewText(GTK_WIDGET(viewer)).find(mirror), std::string::npos) << textViewText(GTK_WIDGET(viewer));
    }
    return driver.closeWindow(viewer);
  });
  driver.step("cancel", [&] { return !findWindow("FAT") && driver.clickIn("View File System", GTK_STOCK_CANCEL); });
  driver.step("still on the page", [&] {
    // Cancel closes the dialog alone. Closing the wizard's own window is what ends page.run(),
    // with kWizardClosed.
    return !findWindow("View File System") && findWindow("Select Partition") && driver.closeWindow(wizard.getWindow());
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
}

// A FAT32 volume also shows its backup boot sector, and its buttons may be pressed.
TEST_F(SelectFsPage, AFat32VolumeShowsItsBackupBootSector) {
  // At one sector per cluster, 80000 sectors leave more than 65524 clusters even after the
  // reserved sectors and both FATs, which is what FAT32 needs.
  constexpr uint64_t kFat32Sectors = 80000;
  analyse("-F 32 -s 1 -n PICK32", kFat32Sectors);
  const FSCandidate* candidate = nthSelectedFileSystem(analyzer_.state().layout(), 0);
  ASSERT_TRUE(candidate);
  const gtk::FileSystemComponents components = gtk::describeComponents(*candidate, false);
  std::string text;
  for (const auto& piece : components.pieces) text += piece.text;
  // The layout may rewrite either boot sector, so the expected word follows each repair's status.
  auto status = [](const SectorRepair& repair) {
    return repair.status == SectorRepair::kChanged ? "Changed" : "Found";
  };
  EXPECT_EQ(text, "LBA: 0\nSize: " + formatSize(kFat32Sectors * 512) + "\nBoot Sector - " +
                      status(candidate->dl.bootRepair) + "\nFATs - Found\nRoot Directory - Found\nBoot Sector Backup - " +
                      status(candidate->dl.backupRepair) + "\n");
  // The array counts from 0 and the structures from 1, hence the index shift in the loop.
  const bool sensitive[] = {false, true, true, true, false, true};
  for (int structure = 1; structure <= gtk::kStructureCount; ++structure) {
    EXPECT_EQ(components.sensitive[structure], sensitive[structure - 1]) << structure;
  }
  const std::string backup = gtk::sectorDumpText(*candidate, gtk::kStructureBootSectorBackup, gtk::kFirstFat,
                                                 analyzer_.state().driver(), analyzer_.state().sectorChanges());
  EXPECT_EQ(backup.rfind("FAT32 Boot Sector Backup (", 0), 0u) << backup;
  // The closing parenthesis keeps an address such as LBA=60 from matching.
  EXPECT_NE(backup.find("LBA=6)"), std::string::npos) << "mkfs.vfat puts the backup at sector 6\n" << backup;
}

// The information text and the buttons for what the scan and the layout made of
// a candidate, without a screen.
TEST(FileSystemComponents, StatusesSizesAndButtonsFollowTheCandidate) {
  auto text = [](const gtk::FileSystemComponents& components) {
    std::string all;
    for (const auto& piece : components.pieces) all += piece.text;
    return all;
  };
  FSCandidate fat32;
  fat32.lba = 63;
  fat32.part = {true, 0x0C, 0, 0, 0};
  fat32.boot.present = true;
  fat32.fats.present = true;
  fat32.fats.kind = kFat32;
  // Only the first FAT is marked as found, which turns the FAT line into "FAT mirror was not
  // found".
  fat32.fats.fat1Found = true;
  fat32.rootDir.present = true;
  fat32.subDir.present = true;
  fat32.subDir.count = 7;
  fat32.dl.valid = true;
  // 4294967295 sectors of 512 bytes are 2199023255040 bytes; a 32-bit product would wrap to
  // 4294966784.
  fat32.dl.sectors = UINT32_MAX;  // the size needs 64 bits
  fat32.dl.tableRepair = {SectorRepair::kChanged, 0};
  // 69 is the candidate's lba 63 plus 6, the same distance as in the FAT32 test above. No backup
  // is marked as found on this candidate, so the expected word is "Created", not "Changed".
  fat32.dl.backupRepair = {SectorRepair::kChanged, 69};

  const gtk::FileSystemComponents components = gtk::describeComponents(fat32, true);
  EXPECT_EQ(text(components), "LBA: 63\nSize: " + formatSize(uint64_t(UINT32_MAX) * 512) +
                                  "\nPartition Table - Changed\nBoot Sector - Found\nFAT mirror was not found\n"
                                  "Root Directory - Found\nBoot Sector Backup - Created\n7 Subdirectories - Found");
  const bool sensitive[] = {true, true, true, true, false, true};
  for (int structure = 1; structure <= gtk::kStructureCount; ++structure) {
    EXPECT_EQ(components.sensitive[structure], sensitive[structure - 1]) << structure;
  }

  // A type of neither class: no boot-sector line, but its button follows the status.
  FSCandidate other;
  other.boot.present = true;
  // A repair status alone, even kUnchanged, is enough to enable the boot sector button.
  other.dl.bootRepair = {SectorRepair::kUnchanged, 0};
  const gtk::FileSystemComponents plain = gtk::describeComponents(other, false);
  EXPECT_EQ(text(plain), "LBA: 0\nSize: " + formatSize(0) + "\n");
  EXPECT_TRUE(plain.sensitive[gtk::kStructureBootSector]);
  EXPECT_FALSE(plain.sensitive[gtk::kStructurePartitionTable]);
}

// A FAT mirror past the last 32-bit sector is reported, never wrapped round to sector 0.
TEST(SectorDump, AFatMirrorPastTheLast32BitSectorIsNotWrapped) {
  FSCandidate candidate;
  candidate.fats.present = true;
  candidate.fats.kind = kFat32;
  // The mirror starts at UINT32_MAX - 16 + 32, which is 4294967311; 32-bit arithmetic would give
  // sector 15. The driver passed below is null, so the message has to come without any sector
  // being read.
  candidate.fats.fatLba = UINT32_MAX - 16;
  candidate.fats.sectorsPerFat = 32;
  const std::string text =
      gtk::sectorDumpText(candidate, gtk::kStructureFats, gtk::kFatMirror, nullptr, std::vector<SectorChange>());
  EXPECT_EQ(text, "Cannot read LBA " + std::to_string(uint64_t(UINT32_MAX) + 16) + " (1 sector)\n");
}

}  // namespace
