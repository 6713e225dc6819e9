// The clone page driven over a source in memory (with chosen bad sectors) or an
// image file, copying into image files made in the test.
#include "wizard/wizard_page_clone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/faulty_reader.h"
#include "devices/opener.h"
#include "devices/unreadable_fill.h"
#include "foundation/preferences.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/refusing_destination.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Fields and messages count sectors while files and limits count bytes; this size converts between
// the two.
constexpr uint64_t kSector = 512;

// A file that cannot be opened reads as an empty string. Callers therefore assert the sizes first,
// because compare and substr throw when a start lies past the end.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many of the process's descriptors are open on the file.
int openDescriptorsOn(const std::string& path) {
  // The match is on the exact text of the link, so the path must be absolute and spelled as /proc
  // shows it. When the list cannot be opened the result is -1, which fails an expectation of 0
  // instead of passing it.
  int count = 0;
  GDir* fds = g_dir_open("/proc/self/fd", 0, nullptr);
  if (!fds) return -1;
  while (const gchar* name = g_dir_read_name(fds)) {
    gchar* target = g_file_read_link((std::string("/proc/self/fd/") + name).c_str(), nullptr);
    if (target && path == target) ++count;
    g_free(target);
  }
  g_dir_close(fds);
  return count;
}

// The page's three fields: source Starting LBA, Sectors, destination Starting LBA.
GtkSpinButton* field(int index) {
  // Looked up afresh on each call, because the spin buttons exist only while the page is shown;
  // null until then. The index counts them in the order findByType meets them.
  GtkWindow* window = findWindow("Clone");
  GtkWidget* spin = window ? guitest::findByType(GTK_WIDGET(window), GTK_TYPE_SPIN_BUTTON, index) : nullptr;
  return spin ? GTK_SPIN_BUTTON(spin) : nullptr;
}

// A missing field gives 999999, so a comparison fails with readable numbers instead of crashing on
// a null widget.
std::vector<uint64_t> fields() {
  std::vector<uint64_t> values;
  for (int i = 0; i < 3; ++i) values.push_back(field(i) ? uint64_t(gtk_spin_button_get_value(field(i))) : 999999);
  return values;
}

// The clone page over a source and a destination image file, with the wizard and
// the records the clone command would give it.
class ClonePage : public ::testing::Test {
 protected:
  // The limit lives in a singleton shared by the whole test program, so it is saved here and put
  // back in TearDown, which also runs when an ASSERT or a skip leaves the test early.
  void SetUp() override {
    savedLimit_ = Preferences::instance().fileSizeLimit();
    // No limit: a limit of 0 must not cut the copy to nothing.
    Preferences::instance().setFileSizeLimit(0);
  }
  void TearDown() override { Preferences::instance().setFileSizeLimit(savedLimit_); }

  // Takes over the reader, so the caller must not delete it. A second call gives the state a new
  // driver in place of the earlier one.
  void useSource(dt::Reader* reader, const std::string& id) {
    Driver* driver = new Driver(CountedPointer<dt::Reader>(reader), kSector);
    driver->attributes().set(drive_key::kId, id);
    driver->attributes().set(drive_key::kDescription, "the source");
    state_.setDriver(driver);
  }
  void useDestination(const std::string& path) {
    // The path is only described here; the file need not exist yet, and copyFile_ does not until a
    // copy makes it.
    destination_.set(fileDescription(path) + "|ok=|", "the destination", path);
  }
  // The source in memory, also written into a file to compare with.
  FaultyReader* memorySource(uint64_t sectors, std::set<uint64_t> bad) {
    // The reader belongs to the driver; the returned pointer only lets a test change the bad
    // sectors later. The file is written from sector(0) onwards as one block and holds the real
    // bytes of the bad sectors too, so it can serve as the expected copy.
    auto* faulty = new FaultyReader(sectors, kSector, std::move(bad));
    useSource(faulty, "memory");
    std::ofstream out(sourceFile_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(faulty->sector(0)), std::streamsize(sectors * kSector));
    return faulty;
  }
  // GTK clamps each value to the range its field has at that moment, so pass only numbers that fit
  // the source and the destination.
  void setFields(uint64_t source, uint64_t count, uint64_t destination) {
    gtk_spin_button_set_value(field(0), double(source));
    gtk_spin_button_set_value(field(1), double(count));
    gtk_spin_button_set_value(field(2), double(destination));
  }
  // Next, Yes to the warning that the destination's data goes.
  void startCopy(GuiDriver& driver, const std::string& name) {
    // This only queues steps; nothing is clicked until driver.run. A step that returns false is
    // tried again later, so Next waits here until an error box from an earlier step has gone.
    driver.step(name + ": next", [&driver] {
      return findWindow("Clone") && !findWindow("Error") && driver.clickIn("Clone", gtk::kStockNext);
    });
    driver.step(name + ": destroy the destination", [&driver] {
      GtkWindow* box = findWindow("Warning");
      if (!box) return false;
      EXPECT_NE(guitest::messageText(box).find("destroy data on the Destination"), std::string::npos);
      return driver.clickIn("Warning", GTK_STOCK_YES);
    });
  }
  void expectComplete(GuiDriver& driver) {
    driver.step("clone complete", [&driver] {
      GtkWindow* box = findWindow("Information");
      if (!box) return false;
      EXPECT_EQ(guitest::messageText(box), "Clone complete");
      return driver.clickIn("Information", GTK_STOCK_OK);
    });
  }

  // The order of these members matters: the paths need the folder, and the page is given pointers
  // to the wizard, the state and the destination. Destruction runs backwards, so the page goes
  // first and the folder last.
  TempDir folder_{"quarvik-clone"};
  std::string sourceFile_ = folder_.file("source.img");
  std::string copyFile_ = folder_.file("copy.img");
  ScanState state_;
  gtk::Wizard wizard_{nullptr};
  gtk::Interface ui_{wizard_.getWindow()};
  Destination destination_{&ui_, &state_, nullptr, nullptr};
  gtk::WizardPageClone page_{&wizard_, &state_, &destination_};
  uint64_t savedLimit_ = 0;
};

// Stopped halfway (a read error there, the progress window's Cancel, No), the
// fields show where; Next goes on from there and the copy equals the source.
TEST_F(ClonePage, StoppedHalfwayNextGoesOnToAnExactCopy) {
  FaultyReader* source = memorySource(2000, {1000});
  useDestination(copyFile_);
  GuiDriver driver;
  startCopy(driver, "first copy");
  driver.step("cancel at the read error", [&] {
    GtkWindow* question = findWindow("Question");
    if (!question) return false;
    EXPECT_NE(guitest::messageText(question).find("Read Error at LBA 1000"), std::string::npos);
    // Cancel is pressed in the progress window while the question is still open, so the question
    // remains for the next step to answer with No.
    return driver.clickIn("Cloning", GTK_STOCK_CANCEL);
  });
  driver.step("no to the read error", [&] { return driver.clickIn("Question", GTK_STOCK_NO); });
  driver.step("the fields show where it stopped", [&] {
    if (findWindow("Question") || findWindow("Cloning") || !findWindow("Clone")) return false;
    EXPECT_EQ(findWindow("Error"), nullptr) << "a stop says nothing";
    // 1000 sectors are done and 1000 are left. 1000 is no multiple of 256, the chunk seen in the
    // write error test, so the good sectors 768 to 999 ahead of the bad one must have been copied
    // and counted.
    EXPECT_EQ(fields(), (std::vector<uint64_t>{1000, 1000, 1000}));
    EXPECT_EQ(page_.sourceLba(), 1000u);
    // The bad sector has to be healed before the second copy starts there, as no later step
    // answers another read error.
    source->setBadSectors({});
    return true;
  });
  startCopy(driver, "second copy");
  expectComplete(driver);
  int response = 0;
  // The steps above run inside this call, while the page's own loop is waiting for the user. The
  // locals they capture by reference must live until it returns.
  driver.run([&] { response = page_.run(); });
  EXPECT_EQ(response, gtk::kWizardNext);
  EXPECT_EQ(commandStatus("cmp " + shellQuote(sourceFile_) + " " + shellQuote(copyFile_)), 0);
}

// Sectors that cannot be read become filler, and only those.
TEST_F(ClonePage, UnreadableSectorsAloneBecomeFiller) {
  // The first and the last sector, and two side by side in the middle of a chunk.
  const std::set<uint64_t> bad = {0, 300, 301, 999};
  memorySource(1000, bad);
  useDestination(copyFile_);
  GuiDriver driver;
  startCopy(driver, "copy");
  driver.step("yes to all read errors", [&] {
    GtkWindow* question = findWindow("Question");
    if (!question) return false;
    GtkWidget* all = guitest::findByType(GTK_WIDGET(question), GTK_TYPE_CHECK_BUTTON);
    if (!all) return false;
    // With the box ticked one Yes must cover all four bad sectors: no further step answers a
    // question, so a second one would leave the run stuck.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(all), TRUE);
    return driver.clickIn("Question", GTK_STOCK_YES);
  });
  expectComplete(driver);
  int response = 0;
  driver.run([&] { response = page_.run(); });
  EXPECT_EQ(response, gtk::kWizardNext);

  const std::string original = readFile(sourceFile_), copy = readFile(copyFile_);
  ASSERT_EQ(copy.size(), original.size());
  std::string fill(kSector, '\0');
  tree::fillUnreadable(&fill[0], kSector);
  // Every sector is checked, so a good sector that shares a chunk with a bad one must hold its
  // real bytes.
  for (uint64_t s = 0; s < 1000; ++s) {
    const std::string expected = bad.count(s) ? fill : original.substr(s * kSector, kSector);
    EXPECT_EQ(copy.compare(s * kSector, kSector, expected), 0) << "sector " << s;
  }
}

// A destination that refuses a write names the sector where the refused chunk
// begins; the fields stay at that chunk.
TEST_F(ClonePage, ARefusedWriteNamesItsSector) {
  memorySource(6000, {});
  useDestination(copyFile_);
  // The limit is 2,560,000 bytes and names no file. It comes after memorySource, whose own file of
  // 6000 sectors would exceed it.
  FileSizeLimit limit(5000 * kSector);
  GuiDriver driver;
  startCopy(driver, "copy");
  driver.step("the write error", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    // Nineteen chunks of 256 end at 4864. The next one would reach 5120, past the 5000 sectors
    // allowed, so it is refused.
    EXPECT_EQ(guitest::messageText(box), "Write Error at LBA 4864 (256 sectors).\n\n" + std::string(g_strerror(EFBIG)));
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("the fields stay at the chunk", [&] {
    if (findWindow("Error") || findWindow("Cloning") || !findWindow("Clone")) return false;
    // What is left is 6000 - 4864 = 1136 sectors, counted from the start of the refused chunk even
    // though the limit lies 136 sectors further on.
    EXPECT_EQ(fields(), (std::vector<uint64_t>{4864, 1136, 4864}));
    EXPECT_EQ(openDescriptorsOn(copyFile_), 0) << "the destination is closed between copies";
    return driver.closeWindow(wizard_.getWindow());
  });
  int response = 0;
  driver.run([&] { response = page_.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
}

// One image at both ends: areas that overlap are refused before anything is
// asked or written; areas apart are copied.
TEST_F(ClonePage, OverlappingAreasOfOneImageAreRefused) {
  memorySource(2000, {});
  // The memory source above served only to write the file. The file itself now becomes the source,
  // with its path as the id, so that both ends are the same image.
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(sourceFile_).c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  useSource(reader.release(), sourceFile_);
  useDestination(sourceFile_);
  const std::string before = readFile(sourceFile_);
  struct Case {
    uint64_t source, count, destination;
  };
  // The first shares sectors 100 to 199 with its destination ahead of it, the second shares 500 to
  // 599 with its destination behind it, and the last is a single sector onto itself.
  const Case overlapping[] = {{0, 200, 100}, {500, 600, 0}, {100, 1, 100}};
  GuiDriver driver;
  // The steps run after this loop has ended, so c must stay a reference into the array; a copy
  // made for each round would be gone by then.
  for (const Case& c : overlapping) {
    driver.step("overlap " + std::to_string(c.source) + "+" + std::to_string(c.count) + " at " +
                    std::to_string(c.destination),
                [&] {
                  if (!findWindow("Clone") || findWindow("Error")) return false;
                  setFields(c.source, c.count, c.destination);
                  return driver.clickIn("Clone", gtk::kStockNext);
                });
    driver.step("refused", [&] {
      GtkWindow* box = findWindow("Error");
      if (!box) return false;
      EXPECT_NE(guitest::messageText(box).find("overlap"), std::string::npos);
      EXPECT_EQ(findWindow("Warning"), nullptr);
      return driver.clickIn("Error", GTK_STOCK_CLOSE);
    });
  }
  driver.step("areas apart", [&] {
    if (!findWindow("Clone") || findWindow("Error")) return false;
    // Source 0 to 999 and destination 1000 to 1999 touch but share no sector, which must be
    // allowed.
    setFields(0, 1000, 1000);
    return true;
  });
  startCopy(driver, "apart");
  expectComplete(driver);
  int response = 0;
  driver.run([&] { response = page_.run(); });
  EXPECT_EQ(response, gtk::kWizardNext);
  const std::string after = readFile(sourceFile_);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.compare(0, 1000 * kSector, before, 0, 1000 * kSector), 0) << "the source area is untouched";
  // The second half of the image now equals what the first half held before the copy.
  EXPECT_EQ(after.compare(1000 * kSector, 1000 * kSector, before, 0, 1000 * kSector), 0);
}

// An image file on FAT holds at most 4 GiB - 1 bytes: the range is clipped with
// the question; a file system with too little room is told before the copy.
TEST_F(ClonePage, WhatTheFileSystemCannotHoldIsToldBeforeTheCopy) {
  const std::string fat = folder_.file("fat.img"), mount = folder_.file("fat");
  ASSERT_EQ(commandStatus("truncate -s 4M " + shellQuote(fat)), 0);
  // Each pair is one way to format and mount the image, by loop device or through FUSE; the test
  // is skipped when the scratch mount does not succeed.
  ScratchMount scratch(fat, mount,
                       {{"mkfs.vfat \"$D\"", "mount -o loop \"$D\" \"$M\""},
                        {"mkfs.vfat \"$D\"", "fusefat -o rw+ \"$D\" \"$M\""}});
  if (!scratch.mounted()) GTEST_SKIP() << "no FAT mount here";
  // truncate makes a sparse file, so 5 GiB of source takes hardly any disk space.
  ASSERT_EQ(commandStatus("truncate -s 5G " + shellQuote(sourceFile_)), 0);
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(sourceFile_).c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  useSource(reader.release(), sourceFile_);
  const std::string target = mount + "/copy.img";
  useDestination(target);
  GuiDriver driver;
  // startCopy does not fit here: the Warning that comes first is the one about the size, and the
  // copy is refused before any data is at stake.
  driver.step("next", [&] { return findWindow("Clone") && driver.clickIn("Clone", gtk::kStockNext); });
  driver.step("only what a FAT file holds", [&] {
    GtkWindow* box = findWindow("Warning");
    if (!box) return false;
    // 4,294,967,295 bytes divided by 512 is 8,388,607 whole sectors; one more would end a single
    // byte over what FAT can hold.
    EXPECT_NE(guitest::messageText(box).find("Only 8388607 sectors can be cloned."), std::string::npos)
        << guitest::messageText(box);
    return driver.clickIn("Warning", GTK_STOCK_YES);
  });
  driver.step("too little room, told at once", [&] {
    GtkWindow* box = findWindow("Error");
    // Even the clipped range is far more than the 4 MiB image can hold, so the second check must
    // refuse it.
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_NE(text.find("file system has"), std::string::npos) << text;
    EXPECT_EQ(findWindow("Cloning"), nullptr);
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("the page stays", [&] {
    if (findWindow("Error") || !findWindow("Clone")) return false;
    // The count accepted in the question stays in the field although the copy never began.
    EXPECT_EQ(fields()[1], 8388607u);
    return driver.closeWindow(wizard_.getWindow());
  });
  int response = 0;
  driver.run([&] { response = page_.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
  struct stat info;
  // stat fails only because the file is absent: the refusal comes before the destination is even
  // created.
  EXPECT_NE(stat(target.c_str(), &info), 0) << "nothing was written";
  EXPECT_FALSE(page_.wroteToDestination());
}

}  // namespace
