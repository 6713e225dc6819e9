#include "wizard/wizard_page_scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/analyzer.h"
#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/file_chooser.h"
#include "app/stock_items.h"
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

constexpr uint64_t kImageSectors = 16384;  // 8 MiB

class ScannerPage : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = folder_.path() + "/fat.img";
    ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image_) + " && mkfs.vfat -F 16 -s 1 -n SCANME " +
                            shellQuote(image_) + " >/dev/null && echo hello > " + shellQuote(folder_.path() + "/a.txt") +
                            " && mcopy -i " + shellQuote(image_) + " " + shellQuote(folder_.path() + "/a.txt") + " ::/"),
              0);
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image_).c_str(), nullptr, 0);
    ASSERT_TRUE(reader);
    CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
    driver->attributes().set(drive_key::kDescription, "fat.img");
    analyzer_.state().setDriver(driver);
  }

  std::string counter(GtkWindow* window, const char* caption) {
    GtkWidget* field = guitest::findField(GTK_WIDGET(window), std::string(caption) + ":");
    return field ? gtk_entry_get_text(GTK_ENTRY(field)) : "?";
  }
  double spin(GtkWindow* window, const char* caption) {
    GtkWidget* field = guitest::findField(GTK_WIDGET(window), std::string(caption) + ":");
    return field ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(field)) : -1;
  }

  TempDir folder_;
  std::string image_;
  gtk::Interface ui_{nullptr};
  Analyzer analyzer_{&ui_};
};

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
    EXPECT_EQ(spin(window, "Sectors"), double(kImageSectors));
    EXPECT_EQ(counter(window, "Boot sectors"), "0");
    return driver.clickIn("Scan", gtk::kStockNext);
  });
  driver.step("deep scan", [&] { return driver.clickIn("Select Scan Type", "_Deep Scan"); });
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
  EXPECT_EQ(counter(window, "Boot sectors"), "1");
  EXPECT_EQ(counter(window, "FATs"), "2");

  // Shown again, the page offers nothing more to scan; Back leaves it.
  GuiDriver again;
  again.step("nothing left", [&] {
    GtkWindow* shown = findWindow("Scan");
    if (!shown) return false;
    EXPECT_EQ(spin(shown, "Starting LBA"), double(kImageSectors));
    EXPECT_EQ(spin(shown, "Sectors"), 0);
    EXPECT_EQ(counter(shown, "Boot sectors"), "1") << "the counters show the scan so far";
    return again.clickIn("Scan", GTK_STOCK_GO_BACK);
  });
  again.step("still not saved: asked again", [&] { return again.clickIn("Question", GTK_STOCK_NO); });
  again.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardBack);
}

TEST_F(ScannerPage, CancellingTheScanTypeScansNothing) {
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  driver.step("next", [&] { return findWindow("Scan") && driver.clickIn("Scan", gtk::kStockNext); });
  driver.step("cancel", [&] { return driver.clickIn("Select Scan Type", GTK_STOCK_CANCEL); });
  driver.step("still offered from the start", [&] {
    GtkWindow* window = findWindow("Scan");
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
  ASSERT_EQ(commandStatus("truncate -s 4G " + shellQuote(image_)), 0);
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image_).c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  analyzer_.state().setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  gtk::Wizard wizard(nullptr);
  Destination destination(&ui_, &analyzer_.state(), nullptr, nullptr);
  gtk::WizardPageScanner page(&wizard, &analyzer_, &destination);
  GuiDriver driver;
  driver.step("scan", [&] { return findWindow("Scan") && driver.clickIn("Scan", gtk::kStockNext); });
  driver.step("deep scan", [&] { return driver.clickIn("Select Scan Type", "_Deep Scan"); });
  driver.step("in the middle of the scan", [&] {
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
  const uint64_t scanned = analyzer_.state().record().scannedCount();
  EXPECT_GT(scanned, 0u);
  EXPECT_LT(scanned, uint64_t(8) << 20) << "the scan stopped before the end";
}

// Of a source larger than 2 TiB only the first 2^32 sectors can be scanned: the page
// says so when a scan was asked for more. The source is sparse and the scan starts
// just below 2^32, so it reads a few sectors.
TEST_F(ScannerPage, AScanPastTheFirst2TiBSaysOnlyThoseWereScanned) {
  const uint64_t limit = uint64_t(1) << 32;
  ASSERT_EQ(commandStatus("truncate -s " + std::to_string((limit + 2048) * 512) + " " + shellQuote(image_)), 0);
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image_).c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  analyzer_.state().setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  const char* const note =
      "Only the first 2 TiB (2^32 sectors) of the source were scanned; the rest cannot be scanned.";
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
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(start), double(limit - 8));
    return driver.clickIn("Scan", gtk::kStockNext);
  });
  driver.step("told after the scan", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find(note), std::string::npos) << guitest::messageText(box);
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.step("nothing found in the sectors scanned", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box || guitest::messageText(box).find("No valid file system") == std::string::npos) return false;
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.step("the page keeps saying it", [&] {
    GtkWindow* window = findWindow("Scan");
    if (!window || findWindow("Information") || !noteShown(window)) return false;
    return driver.closeWindow(window);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
  EXPECT_EQ(analyzer_.state().record().scannedCount(), limit) << "scanned up to 2^32";
  EXPECT_TRUE(analyzer_.state().scanCutAtLimit());
}

}  // namespace
