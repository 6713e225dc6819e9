/*
 * Answers the modal scan type dialog in four ways, with two choices, Cancel and closing the
 * window, and compares what gtk::selectScanTypeDialog returns. The steps are queued before the
 * call, since it blocks until the dialog is answered.
 */
#include "app/scan_type_dialog.h"

#include <gtest/gtest.h>

#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

TEST(SelectScanTypeDialog, AnswersQuickDeepOrCancelled) {
  struct Case {
    const char* press;  // null: close the window
    int result;
  };
  const Case cases[] = {{"_Quick Scan", gtk::kQuickScan},
                        {"_Deep Scan", gtk::kDeepScan},
                        {GTK_STOCK_CANCEL, gtk::kScanTypeCancelled},
                        {nullptr, gtk::kScanTypeCancelled}};
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step("the explanation", [&] {
      GtkWindow* dialog = findWindow("Select Scan Type");
      if (!dialog) return false;
      bool explained = false;
      for (const std::string& text : guitest::textsBelow(GTK_WIDGET(dialog))) {
        // A match at position 0 means the text starts this way; what follows "If there is" is left
        // open. One matching text among all those in the window is enough.
        explained = explained || text.rfind("Quick Scan assumes that the file system is intact.\n\nIf there is", 0) == 0;
      }
      EXPECT_TRUE(explained);
      int width, height;
      gtk_window_get_size(dialog, &width, &height);
      EXPECT_GE(width, 500) << "the explanation starts 500 pixels wide";
      return true;
    });
    // Closing the window must give the same result as Cancel.
    driver.step(c.press ? c.press : "close", [&] {
      return c.press ? driver.clickIn("Select Scan Type", c.press)
                     : driver.closeWindow(findWindow("Select Scan Type"));
    });
    int result = 99;
    driver.run([&] { result = gtk::selectScanTypeDialog(nullptr); });
    EXPECT_EQ(result, c.result) << (c.press ? c.press : "close");
  }
}

}  // namespace
