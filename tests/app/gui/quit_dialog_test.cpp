/*
 * Drives the modal quit dialog in its two shapes: a plain Yes/No question, and a window of choices
 * when "Desktop" is set. Each test queues its steps on a GuiDriver first and only then calls
 * gtk::quitDialog inside driver.run, because that call returns only once the dialog is answered. A
 * step returns false while the window it needs is not up yet, and true to let the next step go.
 */
#include "app/quit_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/config.h"
#include "foundation/resource_folder.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findByLabel;
using guitest::findWindow;
using guitest::GuiDriver;

TEST(QuitDialog, AsksAndYesQuitsWhileNoStays) {
  struct Case {
    const char* quitText;
    const char* answer;
    int result;
  };
  const Case cases[] = {
      {"", GTK_STOCK_YES, gtk::kExitQuit},
      {"", GTK_STOCK_NO, gtk::kStayRunning},
      {"<span foreground='red'>Warning:</span> scan file is not saved", GTK_STOCK_YES, gtk::kExitQuit},
  };
  for (const Case& c : cases) {
    Config configuration;
    configuration.set("Quit Text", c.quitText, false);
    GuiDriver driver;
    driver.step("the question", [&] {
      if (!findWindow("Question")) return false;
      std::string expected = "Do you want to quit the program?";
      // A configured text follows the question after a blank line, with its markup applied: "<span
      // foreground='red'>Warning:</span> scan file" reads "Warning: scan file". An empty text must
      // add nothing, not even the blank line.
      if (*c.quitText) expected += "\n\nWarning: scan file is not saved";
      EXPECT_EQ(guitest::messageText(findWindow("Question")), expected);
      GtkWindow* box = findWindow("Question");
      EXPECT_EQ(gtk_window_get_focus(box), guitest::findByStock(GTK_WIDGET(box), GTK_STOCK_NO)) << "No is the default";
      return true;
    });
    // The click is a step of its own, so trying it again does not repeat the checks above.
    driver.step(c.answer, [&] { return driver.clickIn("Question", c.answer); });
    int result = 99;
    driver.run([&] { result = gtk::quitDialog(nullptr, configuration); });
    EXPECT_EQ(result, c.result);
  }
}

class DesktopQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    configuration.set("Desktop", "1", false);
    // The program name becomes the title of the choices window, which is why the tests look for
    // "Quarvik".
    configuration.set("Program Name", "Quarvik", false);
    configuration.set("Program Path", ResourceFolder::instance().path(), false);
    // The blanks around the path are deliberate: the first button must still get its icon. With a
    // single path listed, the restart button has none.
    configuration.set("Quit Icons", " icons/shutdown.png ", false);
    configuration.set("Quit Text", "<b>Bye</b>", false);
  }
  Config configuration;
};

TEST_F(DesktopQuit, ShutDownAndRestartAnswerAtOnce) {
  struct Case {
    const char* press;
    int result;
  };
  const Case cases[] = {{"Shut down the system", gtk::kExitShutDown},
                        {"Restart the system", gtk::kExitRestart},
                        {GTK_STOCK_CANCEL, gtk::kStayRunning}};
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step("the choices", [&] {
      GtkWindow* dialog = findWindow("Quarvik");
      if (!dialog) return false;
      GtkWidget* shutDown = findByLabel(GTK_WIDGET(dialog), "Shut down the system");
      GtkWidget* restart = findByLabel(GTK_WIDGET(dialog), "Restart the system");
      EXPECT_NE(gtk_button_get_image(GTK_BUTTON(shutDown)), nullptr) << "the first quit icon";
      EXPECT_EQ(gtk_button_get_image(GTK_BUTTON(restart)), nullptr) << "no second icon listed";
      EXPECT_NE(findByLabel(GTK_WIDGET(dialog), "Bye"), nullptr);
      // The focus starts on Cancel, the choice that leaves the program running.
      EXPECT_EQ(gtk_window_get_focus(dialog), guitest::findByStock(GTK_WIDGET(dialog), GTK_STOCK_CANCEL));
      return true;
    });
    driver.step(c.press, [&] { return driver.clickIn("Quarvik", c.press); });
    int result = 99;
    driver.run([&] { result = gtk::quitDialog(nullptr, configuration); });
    EXPECT_EQ(result, c.result) << c.press;
  }
}

TEST_F(DesktopQuit, OsDesktopAsksFirstAndNoReturnsToTheChoices) {
  GuiDriver driver;
  driver.step("OS Desktop", [&] { return driver.clickIn("Quarvik", "OS Desktop"); });
  driver.step("No", [&] {
    if (!findWindow("Question")) return false;
    EXPECT_EQ(guitest::messageText(findWindow("Question")), "Are you sure you want to quit Quarvik\nand exit to the Linux OS Desktop?");
    return driver.clickIn("Question", GTK_STOCK_NO);
  });
  // Waiting for the question to be gone shows that No closed it and that the choices window is
  // still there to be used a second time.
  driver.step("OS Desktop again", [&] { return !findWindow("Question") && driver.clickIn("Quarvik", "OS Desktop"); });
  driver.step("Yes", [&] { return driver.clickIn("Question", GTK_STOCK_YES); });
  int result = 99;
  driver.run([&] { result = gtk::quitDialog(nullptr, configuration); });
  EXPECT_EQ(result, gtk::kExitQuit);
}

TEST_F(DesktopQuit, EscapeStays) {
  GuiDriver driver;
  driver.step("Escape", [&] {
    GtkWindow* dialog = findWindow("Quarvik");
    // Escape must give the same answer as Cancel.
    return dialog && driver.pressKey(dialog, GDK_Escape);
  });
  int result = 99;
  driver.run([&] { result = gtk::quitDialog(nullptr, configuration); });
  EXPECT_EQ(result, gtk::kStayRunning);
}

}  // namespace
