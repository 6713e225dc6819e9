/*
 * Tests the boxes and the parent window that `Interface` manages, by answering real windows. A
 * `GuiDriver` holds the queued answers, and the call that opens the box runs inside `run` and
 * returns once it is answered. The results are bit sets: bit 0 means No, `kCheckBoxTicked` a
 * ticked check box, and 0 a plain Yes or OK. The parent window is state of the `Interface`, which
 * a progress window or an `InterfaceParentScope` changes for a time.
 */
#include "app/ui_interface.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/message_box.h"
#include "app/progress_box.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findByType;
using guitest::findWindow;
using guitest::GuiDriver;

TEST(Interface, AnErrorIgnoresTheCheckBoxAndAnInformationShowsIt) {
  gtk::Interface ui(nullptr);
  struct Case {
    const char* title;
    bool hasCheck;
    const char* button;
  };
  const Case cases[] = {{"Error", false, GTK_STOCK_CLOSE}, {"Information", true, GTK_STOCK_OK}};
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step(c.title, [&] {
      GtkWindow* box = findWindow(c.title);
      if (!box) return false;
      GtkWidget* check = findByType(GTK_WIDGET(box), GTK_TYPE_CHECK_BUTTON);
      EXPECT_EQ(check != nullptr, c.hasCheck);
      // The tick is set before the button is pressed in the next step, so the result can carry it.
      if (check) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
      return true;
    });
    driver.step("answer", [&] { return driver.clickIn(c.title, c.button); });
    unsigned result = 99;
    driver.run([&] {
      // Both calls pass a check box label. The error must drop it and return 0; the information
      // must return the tick set above.
      result = c.hasCheck ? ui.inform(true, "Done.", false, "_Remember") : ui.message(false, "Failed.", true, "_Remember");
    });
    EXPECT_EQ(result, c.hasCheck ? gtk::kCheckBoxTicked : 0u) << c.title;
  }
}

TEST(Interface, AQuestionClosedWithTheWindowButtonIsNo) {
  gtk::Interface ui(nullptr);
  GuiDriver driver;
  driver.step("close the question", [&] {
    GtkWindow* box = findWindow("Question");
    return box && driver.closeWindow(box);
  });
  // Starts as 0, the value of Yes, so bit 0 can come from nothing but the closed question.
  unsigned result = 0;
  driver.run([&] { result = ui.message(true, "Go on?", false, nullptr); });
  EXPECT_TRUE(result & 1u);
}

TEST(Interface, AProgressWindowPulsesUnderItsOwnTitleAndQuestionsSitOnIt) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  gtk::Interface ui(GTK_WINDOW(parent));
  std::unique_ptr<InterfaceCallback> progress = ui.createProgress("Reading Drive");
  // Set before the window shows anything; the text reaches the screen later, from the timer.
  progress->setText(InterfaceCallback::kMainText, "sector 12");

  GuiDriver driver;
  driver.step("the progress window", [&] {
    GtkWindow* box = findWindow("Reading Drive");
    if (!box) return false;
    EXPECT_EQ(findWindow("Please Wait"), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(box), GTK_WINDOW(parent));
    const auto texts = guitest::textsBelow(GTK_WIDGET(box));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Progress"), 0) << "a pulsing bar has no captions";
    // Holds the step back until the text is on the screen. The expectations above are checked
    // again on each try.
    return std::count(texts.begin(), texts.end(), "sector 12") == 1;
  });
  driver.step("the question on top of it", [&] {
    GtkWindow* question = findWindow("Question");
    if (!question) return false;
    // While the progress window is up it takes the place of `parent`, so a question is not hidden
    // behind it.
    EXPECT_EQ(gtk_window_get_transient_for(question), findWindow("Reading Drive"));
    return driver.clickIn("Question", GTK_STOCK_YES);
  });
  unsigned result = 99;
  driver.run([&] {
    // Let the 100 ms timer show the text before asking.
    for (int i = 0; i < 30; ++i) {
      g_usleep(10000);
      progress->check();
    }
    result = ui.message(true, "Go on?", false, nullptr);
  });
  EXPECT_EQ(result, 0u);
  // The progress window sits on `parent`, so it goes first.
  progress.reset();
  gtk_widget_destroy(parent);
}

TEST(Interface, ParentScopesNestAndEachPutsBackWhatItFound) {
  GtkWindow* main = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* wizard = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* dump = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk::Interface ui(main);
  {
    // Each scope remembers the parent it found and restores that one. Leaving `inner` must give
    // `wizard`, not `main`; leaving `outer` then gives `main`.
    gtk::InterfaceParentScope outer(ui, wizard);
    EXPECT_EQ(ui.parentWindow(), wizard);
    {
      gtk::InterfaceParentScope inner(ui, dump);
      EXPECT_EQ(ui.parentWindow(), dump);
    }
    EXPECT_EQ(ui.parentWindow(), wizard);
  }
  EXPECT_EQ(ui.parentWindow(), main);
  for (GtkWindow* window : {main, wizard, dump}) gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace
