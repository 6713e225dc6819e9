/*
 * Drives the mask dialog through its buttons and keys and checks what ends up in the parameters
 * passed to it. The steps are listed first and run while the call that shows the dialog is in
 * progress. OK or Enter stores the typed mask, while Cancel leaves the old one.
 */
#include "wizard/select_by_mask_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr const char* kTitle = "Select By Mask";

// Looks the entry up afresh each time, since every run shows a new dialog; null while none is
// open.
GtkWidget* maskEntry() {
  GtkWindow* dialog = findWindow(kTitle);
  return dialog ? guitest::findField(GTK_WIDGET(dialog), "_Mask") : nullptr;
}

// Needs an open dialog, so the steps call it only once maskEntry() has found the entry.
std::string maskShown() { return gtk_entry_get_text(GTK_ENTRY(maskEntry())); }

TEST(SelectByMaskDialog, OffersTheLastMaskAndOkOrEnterStoresANewOne) {
  // Shared by both cases: the mask stored by the first, *bank*.*, is what the second must be
  // offered. The *.txt of the first case is the default.
  gtk::SelectByMaskParameters parameters;
  struct Case {
    const char* offered;
    const char* typed;
    bool enter;
  };
  // A mask of blanks is a mask like any other.
  const Case cases[] = {{"*.txt", "*bank*.*", false}, {"*bank*.*", "  ", true}};
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step("offered", [&] {
      if (!maskEntry()) return false;
      EXPECT_EQ(maskShown(), c.offered);
      EXPECT_NE(guitest::messageText(findWindow(kTitle)).find("the word \"bank\""), std::string::npos);
      return driver.replaceText(maskEntry(), c.typed);
    });
    driver.step("accept", [&] {
      return c.enter ? driver.pressKey(findWindow(kTitle), GDK_Return) : driver.clickIn(kTitle, GTK_STOCK_OK);
    });
    bool accepted = false;
    driver.run([&] { accepted = gtk::selectByMaskDialog(nullptr, parameters); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(parameters.mask, c.typed);
  }
}

TEST(SelectByMaskDialog, AnEmptyMaskKeepsTheDialogOpenAndCancelKeepsTheOldMask) {
  GuiDriver driver;
  // Replacing with an empty text leaves the old mask selected for the Delete key of the next step.
  driver.step("select the mask", [&] { return maskEntry() && driver.replaceText(maskEntry(), ""); });
  driver.step("delete it", [&] { return driver.pressKey(findWindow(kTitle), GDK_Delete); });
  // With the focus on the OK button, finding it in the entry later shows that the refused OK moved
  // it there.
  driver.step("move the focus away", [&] {
    driver.act([] { gtk_widget_grab_focus(guitest::findByStock(GTK_WIDGET(findWindow(kTitle)), GTK_STOCK_OK)); });
    return true;
  });
  driver.step("OK", [&] {
    return maskShown().empty() && !gtk_widget_has_focus(maskEntry()) && driver.clickIn(kTitle, GTK_STOCK_OK);
  });
  driver.step("still open, the focus back in the entry", [&] { return gtk_widget_has_focus(maskEntry()); });
  driver.step("type another mask", [&] { return driver.typeText(maskEntry(), "*.doc"); });
  // Waits until the new mask is in the entry, so that Cancel has a real change to drop.
  driver.step("Cancel", [&] { return maskShown() == "*.doc" && driver.clickIn(kTitle, GTK_STOCK_CANCEL); });
  gtk::SelectByMaskParameters parameters;
  parameters.mask = "*.jpg";
  // Starts as the opposite of the expected result, so the call has to set it.
  bool accepted = true;
  driver.run([&] { accepted = gtk::selectByMaskDialog(nullptr, parameters); });
  EXPECT_FALSE(accepted);
  EXPECT_EQ(parameters.mask, "*.jpg");
}

}  // namespace
