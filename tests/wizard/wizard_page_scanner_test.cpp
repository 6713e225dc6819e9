/*
 * Drives the wizard's scan page against a real FAT image, from the offered range through the scan
 * type and progress windows to the counters and the question about saving. The fixture opens the
 * image as the source of an Analyzer, and the page reads and updates the scan record in that
 * analyzer's state, where the tests check how far the scan got. Tests that need a scan still
 * running when they act grow the image sparsely and install a new driver before the page is made.
 * Steps are queued on a GuiDriver and play while page.run() is active.
 */
#include "wizard/wizard_page_scanner.h"

#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/file_chooser.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "foundation/format.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// 8 MiB divided by 512 bytes per sector; it must match the size given to truncate in SetUp.
constexpr uint64_t kImageSectors = 16384;  // 8 MiB

// Builds the image with command line tools and opens it, so a scan meets structures made by an
// independent formatter.
class ScannerPage : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = folder_.path() + "/fat.img";
    // The commands are joined by "&&", so any failure gives a status other than 0 and stops the
    // test here. One sector per cluster gives about 16000 clusters, well above the 4085 that FAT16
    // needs at least.
    ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image_) + " && mkfs.vfat -F 16 -s 1 -n SCANME " +
                            shellQuote(image_) + " >/dev/null && echo hello > " + shellQuote(folder_.path() + "/a.txt") +
                            " && mcopy -i " + shellQuote(image_) + " " + shellQuote(folder_.path() + "/a.txt") + " ::/"),
              0);
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image_).c_str(), nullptr, 0);
    ASSERT_TRUE(reader);
    // The reader passes from the unique pointer to the counted one, which the driver then keeps.
    CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
    driver->attributes().set(drive_key::kDescription, "fat.img");
    analyzer_.state().setDriver(driver);
  }

  // The image grown (sparse) to `bytes` and opened again as the source.
  void growSourceTo(const std::string& bytes) {
    // Growing leaves the volume at the start untouched and adds zeros behind it without using disk
    // space. The source has to be opened again for the new size to count. A failed assertion
    // leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(commandStatus("truncate -s " + bytes + " " + shellQuote(image_)), 0);
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image_).c_str(), nullptr, 0);
    ASSERT_TRUE(reader);
    analyzer_.state().setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  }

  // A missing field reads as "?", so it fails a comparison instead of crashing the test.
  std::string counter(GtkWindow* window, const char* caption) {
    GtkWidget* field = guitest::findField(GTK_WIDGET(window), std::string(caption) + ":");
    return field ? gtk_entry_get_text(GTK_ENTRY(field)) : "?";
  }
  // Answers -1 for a missing field, a value no test expects.
  double spin(GtkWindow* window, const char* caption) {
    GtkWidget* field = guitest::findField(GTK_WIDGET(window), std::string(caption) + ":");
    return field ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(field)) : -1;
  }

  // Declared first and so destroyed last, after the analyzer that still has the image open. In the
  // same way ui_ comes before analyzer_, which holds its address.
  TempDir folder_;
  std::string image_;
  gtk::Interface ui_{nullptr};
  Analyzer analyzer_{&ui_};
};

// One full scan and a second visit to the same page object, which has to pick up where the record
// stands.
TEST_F(ScannerPage, DeepScanFindsTheVolumeAndOffersTheRestNextTime) {
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::FileChooser chooser;
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination, &chooser, &ui_);
  GuiDriver driver;
  driver.step("the whole source is offered", [&] {
    GtkWindow* window = findWindow("Scan");
    if (!window) return false;
    EXPECT_EQ(spin(window, "Starting LBA"), 0);
    // Spin buttons hold doubles, which represent all sector numbers used here exactly.
    EXPECT_EQ(spin(window, "Sectors"), double(kImageSectors));
    EXPECT_EQ(counter(window, "Boot sectors"), "0");
    return driver.clickIn("Scan", gtk::kStockNext);
  });
  driver.step("deep scan", [&] { return driver.clickIn("Select Scan Type", "_Deep Scan"); });
  // The question comes up when the page is left, before run() returns; No lets the wizard go on
  // and leaves the state unsaved.
  driver.step("not saved: asked to save on leaving", [&] {
    GtkWindow* question = findWindow("Question");
    if (!question) return false;
    EXPECT_NE(guitest::messageText(question).find("Do you want to save the scan to a file?"), std::string::npos);
    return driver.clickIn("Question", GTK_STOCK_NO);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardNext) << "the volume was found";
  EXPECT_EQ(analyzer_.state().record().scannedCount(), kImageSectors);
  EXPECT_FALSE(analyzer_.state().saved());
  GtkWindow* window = wizard.getWindow();
  // The window outlives run(), so its fields can still be read. The two FATs are the two copies
  // the formatter writes by default.
  EXPECT_EQ(counter(window, "Boot sectors"), "1");
  EXPECT_EQ(counter(window, "FATs"), "2");

  // Shown again, the page offers nothing more to scan; Back leaves it.
  GuiDriver again;
  again.step("nothing left", [&] {
    GtkWindow* shown = findWindow("Scan");
    if (!shown) return false;
    // The start is where the last scan stopped, 16384, so 16384 - 16384 = 0 sectors remain.
    EXPECT_EQ(spin(shown, "Starting LBA"), double(kImageSectors));
    EXPECT_EQ(spin(shown, "Sectors"), 0);
    EXPECT_EQ(counter(shown, "Boot sectors"), "1") << "the counters show the scan so far";
    return again.clickIn("Scan", GTK_STOCK_GO_BACK);
  });
  // The scan is still unsaved, so Back asks just as Next did.
  again.step("still not saved: asked again", [&] { return again.clickIn("Question", GTK_STOCK_NO); });
  again.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardBack);
}

TEST_F(ScannerPage, CancellingTheScanTypeScansNothing) {
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  // The file chooser and the interface are optional arguments; this test gets no question about
  // saving, as nothing is scanned.
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  driver.step("next", [&] { return findWindow("Scan") && driver.clickIn("Scan", gtk::kStockNext); });
  driver.step("cancel", [&] { return driver.clickIn("Select Scan Type", GTK_STOCK_CANCEL); });
  driver.step("still offered from the start", [&] {
    GtkWindow* window = findWindow("Scan");
    // The scan window stays up behind the type dialog, so the step also waits for that dialog to
    // go.
    if (!window || findWindow("Select Scan Type")) return false;
    EXPECT_EQ(spin(window, "Starting LBA"), 0);
    return driver.closeWindow(window);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
  EXPECT_EQ(analyzer_.state().record().scannedCount(), 0u);
}

// The counters are live while the scan runs, and Cancel stops it where it was;
// what was found so far is offered.
TEST_F(ScannerPage, CountersShowWhatIsFoundWhileTheScanRunsAndCancelStopsIt) {
  // 4 GiB are 8388608 sectors, enough to keep the scan running while the steps act. The volume
  // sits in the first 16384, so it is found early.
  ASSERT_NO_FATAL_FAILURE(growSourceTo("4G"));
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  driver.step("scan", [&] { return findWindow("Scan") && driver.clickIn("Scan", gtk::kStockNext); });
  driver.step("deep scan", [&] { return driver.clickIn("Select Scan Type", "_Deep Scan"); });
  driver.step("in the middle of the scan", [&] {
    // Cancel is pressed only once the counters show the whole volume, one boot sector and two
    // FATs. Pressing earlier could leave nothing to offer, and the response would differ.
    GtkWindow* window = findWindow("Scan");
    // The counters are redrawn every so often, not each one as it changes.
    if (!findWindow("Scanning Source") || !window || counter(window, "Boot sectors") != "1" ||
        counter(window, "FATs") != "2")
      return false;
    return driver.clickIn("Scanning Source", GTK_STOCK_CANCEL);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardNext) << "the volume found before the cancel is offered";
  // The bounds are loose because the place where Cancel takes effect depends on timing; 8 << 20 is
  // the sector count of the 4 GiB source.
  const uint64_t scanned = analyzer_.state().record().scannedCount();
  EXPECT_GT(scanned, 0u);
  EXPECT_LT(scanned, uint64_t(8) << 20) << "the scan stopped before the end";
}

// The screen rectangle a widget takes.
GdkRectangle screenArea(GtkWidget* widget) {
  // A widget without a GDK window gives an empty rectangle, which overlaps nothing.
  GdkRectangle area = {0, 0, 0, 0};
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return area;
  gdk_window_get_origin(window, &area.x, &area.y);
  // A widget that has no window of its own reports its parent's, so its place inside that window
  // is added to the origin.
  if (!gtk_widget_get_has_window(widget) || GTK_IS_ENTRY(widget)) {
    area.x += widget->allocation.x;
    area.y += widget->allocation.y;
  }
  // For a top-level window the size comes from GTK's window call, not from the allocation.
  if (GTK_IS_WINDOW(widget)) {
    gtk_window_get_size(GTK_WINDOW(widget), &area.width, &area.height);
  } else {
    area.width = widget->allocation.width;
    area.height = widget->allocation.height;
  }
  return area;
}

// A close request or a key, put where the window system's events arrive, so
// that whatever looks at events before GTK sees it too.
void putEvent(GtkWindow* window, GdkEventType type, guint keyval = 0, guint state = 0) {
  GdkEvent* event = gdk_event_new(type);
  // Freeing an event also drops a reference to its window, so one is taken here for it to drop.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->any.send_event = TRUE;
  // The key fields exist only in key events; a close request needs no more than its window.
  if (type == GDK_KEY_PRESS) {
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.time = GDK_CURRENT_TIME;
  }
  // GDK queues a copy, so this event is freed right after.
  gdk_event_put(event);
  gdk_event_free(event);
}

// A scan resumed in the middle: its bar and its time left stand for the part it
// scans now, and its window leaves the counters in sight.
TEST_F(ScannerPage, ResumedScanCountsFromItsStartAndLeavesTheCountersInSight) {
  ASSERT_NO_FATAL_FAILURE(growSourceTo("4G"));
  // 8388608 sectors in all, resumed at 4194304.
  const uint64_t total = uint64_t(8) << 20, resumeAt = total / 2;
  // The count says where to go on, and the flag marks the record as belonging to this source;
  // together they look like an earlier scan stopped halfway.
  analyzer_.state().record().setScannedCount(resumeAt);
  analyzer_.state().setRecordInitialised(true);
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  driver.step("resume", [&] {
    GtkWindow* window = findWindow("Scan");
    if (!window) return false;
    EXPECT_EQ(spin(window, "Starting LBA"), double(resumeAt));
    return driver.clickIn("Scan", gtk::kStockNext);
  });
  // No scan type is chosen first: a scan that starts beyond sector 0 goes straight to the progress
  // window.
  driver.step("the scan runs", [&] {
    GtkWindow* box = findWindow("Scanning Source");
    if (!box || !gtk_widget_get_visible(GTK_WIDGET(box))) return false;
    // The remaining 4194304 sectors of 512 bytes are 2 GiB. The amount done keeps changing, so
    // just the part from " of " on is compared, as the end of a text in the window.
    const std::string part = formatProgressSize(0, (total - resumeAt) * 512);
    const std::string ofPart = part.substr(part.find(" of "));
    bool shown = false;
    for (const std::string& text : guitest::textsBelow(GTK_WIDGET(box))) {
      // The length is checked first, because the unsigned subtraction would wrap for a shorter
      // text.
      if (text.size() >= ofPart.size() && text.compare(text.size() - ofPart.size(), ofPart.size(), ofPart) == 0) {
        shown = true;
      }
    }
    if (!shown) return false;  // the row is filled by the window's timer
    // Measured once the row is filled, when the window has its text and the size that goes with
    // it.
    const GdkRectangle boxArea = screenArea(GTK_WIDGET(box));
    GtkWindow* window = findWindow("Scan");
    for (const char* caption : {"Partition tables", "Boot sectors", "FATs", "Directories", "NTFS Files", "CBR Files"}) {
      GtkWidget* field = guitest::findField(GTK_WIDGET(window), std::string(caption) + ":");
      if (!field) return false;
      GdkRectangle fieldArea = screenArea(field);
      EXPECT_FALSE(gdk_rectangle_intersect(&boxArea, &fieldArea, nullptr)) << caption << " is covered";
    }
    return driver.clickIn("Scanning Source", GTK_STOCK_CANCEL);
  });
  // The volume lies in the first 8 MiB and the scan began at 2 GiB, so there is nothing to find.
  driver.step("nothing found in the part scanned", [&] { return driver.clickIn("Information", GTK_STOCK_CLOSE); });
  driver.step("leave", [&] {
    return findWindow("Scan") && !findWindow("Information") && driver.closeWindow(findWindow("Scan"));
  });
  driver.run([&] { page.run(); });
}

// The window's close button (or Alt+F4) and Ctrl+Q during the scan ask whether
// to cancel it: No goes on scanning, Yes stops it as Cancel does.
TEST_F(ScannerPage, CloseRequestsDuringTheScanAskWhetherToCancelIt) {
  ASSERT_NO_FATAL_FAILURE(growSourceTo("4G"));
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  std::vector<std::string> questions;
  // Builds a step that notes the question's text and presses the given button. The button is
  // captured by value because the parameter is gone when the step runs; questions and driver are
  // locals of the test and may be referred to.
  auto answer = [&](const char* button) {
    return [&, button] {
      GtkWindow* question = findWindow("Question");
      if (!question) return false;
      questions.push_back(guitest::messageText(question));
      return driver.clickIn("Question", button);
    };
  };
  driver.step("scan", [&] { return findWindow("Scan") && driver.clickIn("Scan", gtk::kStockNext); });
  driver.step("deep scan", [&] { return driver.clickIn("Select Scan Type", "_Deep Scan"); });
  driver.step("close the wizard", [&] {
    if (!findWindow("Scanning Source")) return false;
    // The event is only queued here; the question it causes is dealt with by the next step.
    driver.act([&] { putEvent(wizard.getWindow(), GDK_DELETE); });
    return true;
  });
  driver.step("No", answer(GTK_STOCK_NO));
  driver.step("close the progress window", [&] {
    // Waiting for the question to close and the progress window to remain shows that No let the
    // scan go on.
    if (findWindow("Question") || !findWindow("Scanning Source")) return false;
    driver.act([&] { putEvent(findWindow("Scanning Source"), GDK_DELETE); });
    return true;
  });
  driver.step("No again", answer(GTK_STOCK_NO));
  driver.step("Ctrl+Q", [&] {
    if (findWindow("Question") || !findWindow("Scanning Source")) return false;
    // Sent to the progress window, which has to treat the shortcut like a close request.
    driver.act([&] { putEvent(findWindow("Scanning Source"), GDK_KEY_PRESS, GDK_q, GDK_CONTROL_MASK); });
    return true;
  });
  driver.step("Yes", answer(GTK_STOCK_YES));
  int response = 0;
  driver.run([&] { response = page.run(); });
  // One question for each of the three requests, all with the same wording.
  ASSERT_EQ(questions.size(), 3u);
  for (const std::string& text : questions) EXPECT_EQ(text, "Do you want to cancel the scan?");
  EXPECT_EQ(response, gtk::kWizardNext) << "the volume found before the cancel is offered";
  const uint64_t scanned = analyzer_.state().record().scannedCount();
  EXPECT_GT(scanned, 0u);
  EXPECT_LT(scanned, uint64_t(8) << 20) << "the scan stopped before the end";
}

// Of a source larger than 2 TiB only the first 2^32 sectors can be scanned: the page
// says so when a scan was asked for more. The source is sparse and the scan starts
// just below 2^32, so it reads a few sectors.
TEST_F(ScannerPage, AScanPastTheFirst2TiBSaysOnlyThoseWereScanned) {
  const uint64_t limit = uint64_t(1) << 32;
  // 2048 sectors past the limit, so the source is 1 MiB larger than 2 TiB.
  ASSERT_NO_FATAL_FAILURE(growSourceTo(std::to_string((limit + 2048) * 512)));
  const char* const note =
      "Only the first 2 TiB (2^32 sectors) of the source were scanned; the rest cannot be scanned.";
  // The label may be in the window but hidden, so finding it is not enough.
  auto noteShown = [&](GtkWindow* window) {
    GtkWidget* label = guitest::findByLabel(GTK_WIDGET(window), note);
    return label && gtk_widget_get_visible(label);
  };
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  driver.step("scan from just below 2^32 to the end", [&] {
    GtkWindow* window = findWindow("Scan");
    if (!window) return false;
    EXPECT_FALSE(noteShown(window)) << "nothing was scanned yet";
    GtkWidget* start = guitest::findField(GTK_WIDGET(window), "Starting LBA:");
    if (!start) return false;
    // From limit - 8 to the end are 2056 sectors, of which the 8 below the limit can be scanned.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(start), double(limit - 8));
    return driver.clickIn("Scan", gtk::kStockNext);
  });
  // Two boxes with the same title follow each other. This one must carry the note and come first.
  driver.step("told after the scan", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find(note), std::string::npos) << guitest::messageText(box);
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.step("nothing found in the sectors scanned", [&] {
    GtkWindow* box = findWindow("Information");
    // The title alone cannot tell this box from the one before, so its text is checked as well.
    if (!box || guitest::messageText(box).find("No valid file system") == std::string::npos) return false;
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.step("the page keeps saying it", [&] {
    GtkWindow* window = findWindow("Scan");
    // The note has to outlast the boxes, so the step waits until none is open.
    if (!window || findWindow("Information") || !noteShown(window)) return false;
    return driver.closeWindow(window);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
  // The count is a position on the source, not the number of sectors read: 8 were read, yet it
  // stands at 4294967296.
  EXPECT_EQ(analyzer_.state().record().scannedCount(), limit) << "scanned up to 2^32";
  EXPECT_TRUE(analyzer_.state().scanCutAtLimit());
}

}  // namespace
