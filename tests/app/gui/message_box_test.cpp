/*
 * Opens message boxes and answers them as a user would, then checks what is shown and the number
 * returned. gtk::messageBox does not return until the box is answered, so a test first queues its
 * steps on a GuiDriver and then opens the box inside driver.run(). A step returns false while its
 * window is not up yet. In the result, 0 stands for Yes or a plain acknowledgement, 1 for No, and
 * a ticked check box adds 16.
 */
#include "app/message_box.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findByStock;
using guitest::findByType;
using guitest::findWindow;
using guitest::GuiDriver;

// One call and its outcome: kind and defaultNo go in, title, icon and buttons are looked for in
// the window, answer is the button clicked.
struct KindCase {
  int kind;
  bool defaultNo;
  const char* title;
  const char* icon;
  std::vector<const char*> buttons;  // the default one first
  const char* answer;
  unsigned result;
};

TEST(MessageBox, EachKindHasItsTitleIconButtonsAndAnswer) {
  // The two question rows show that defaultNo moves the first focus from Yes to No, while each
  // answer keeps its number. The bare kind 7 must come out as an error box.
  const KindCase cases[] = {
      {gtk::kErrorBox, false, "Error", GTK_STOCK_DIALOG_ERROR, {GTK_STOCK_CLOSE}, GTK_STOCK_CLOSE, 0},
      {gtk::kQuestionBox, false, "Question", GTK_STOCK_DIALOG_QUESTION, {GTK_STOCK_YES, GTK_STOCK_NO}, GTK_STOCK_YES, 0},
      {gtk::kQuestionBox, true, "Question", GTK_STOCK_DIALOG_QUESTION, {GTK_STOCK_NO, GTK_STOCK_YES}, GTK_STOCK_NO, 1},
      {gtk::kWarningBox, true, "Warning", GTK_STOCK_DIALOG_WARNING, {GTK_STOCK_NO, GTK_STOCK_YES}, GTK_STOCK_YES, 0},
      {gtk::kInformationCloseBox, false, "Information", GTK_STOCK_DIALOG_INFO, {GTK_STOCK_CLOSE}, GTK_STOCK_CLOSE, 0},
      {gtk::kInformationOkBox, false, "Information", GTK_STOCK_DIALOG_INFO, {GTK_STOCK_OK}, GTK_STOCK_OK, 0},
      {7, false, "Error", GTK_STOCK_DIALOG_ERROR, {GTK_STOCK_CLOSE}, GTK_STOCK_CLOSE, 0},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " " + c.answer);
    GuiDriver driver;
    driver.step(std::string(c.title) + " box", [&] {
      GtkWindow* box = findWindow(c.title);
      if (!box) return false;
      EXPECT_NE(findByStock(GTK_WIDGET(box), c.icon), nullptr);
      for (const char* button : c.buttons) EXPECT_NE(findByStock(GTK_WIDGET(box), button), nullptr) << button;
      EXPECT_EQ(gtk_window_get_focus(box), findByStock(GTK_WIDGET(box), c.buttons[0])) << "default has the focus";
      EXPECT_EQ(guitest::messageText(box), "Some <text> & more");
      return true;
    });
    driver.step(std::string("answer ") + c.answer, [&] { return driver.clickIn(c.title, c.answer); });
    // No row expects 99, so a call that delivers no answer cannot pass by chance.
    unsigned result = 99;
    // The argument is markup, so its entities must reach the screen as plain characters.
    driver.run([&] { result = gtk::messageBox(c.kind, "Some &lt;text&gt; &amp; more", nullptr, c.defaultNo); });
    EXPECT_EQ(result, c.result);
  }
}

// Yes is the default button here, so a result of No proves that leaving the box is not taken for
// the default answer.
TEST(MessageBox, AQuestionClosedOrEscapedCountsAsNo) {
  for (bool escape : {false, true}) {
    GuiDriver driver;
    driver.step(escape ? "press Escape" : "close the window", [&] {
      GtkWindow* box = findWindow("Question");
      if (!box) return false;
      return escape ? driver.pressKey(box, GDK_Escape) : driver.closeWindow(box);
    });
    unsigned result = 99;
    driver.run([&] { result = gtk::messageBox(gtk::kQuestionBox, "Go on?", nullptr, false); });
    EXPECT_EQ(result, gtk::kAnswerNotYes);
  }
}

TEST(MessageBox, ATickedCheckBoxAddsSixteen) {
  struct Case {
    int kind;
    const char* answer;
    bool tick;
    unsigned result;
  };
  // The tick is added to the answer: a ticked No gives 16 + 1 = 17, a ticked Yes 16 + 0 = 16. The
  // last row leaves the check box alone and gets 0, so merely offering it changes nothing.
  const Case cases[] = {
      {gtk::kInformationOkBox, GTK_STOCK_OK, true, 16},
      {gtk::kQuestionBox, GTK_STOCK_YES, true, 16},
      {gtk::kQuestionBox, GTK_STOCK_NO, true, 17},
      {gtk::kQuestionBox, GTK_STOCK_YES, false, 0},
  };
  for (const Case& c : cases) {
    const char* title = c.kind == gtk::kQuestionBox ? "Question" : "Information";
    GuiDriver driver;
    driver.step("the check box", [&] {
      GtkWindow* box = findWindow(title);
      if (!box) return false;
      GtkWidget* check = findByType(GTK_WIDGET(box), GTK_TYPE_CHECK_BUTTON);
      // The underscore in the caption passed in marks the mnemonic letter and is not part of the
      // visible text.
      EXPECT_EQ(guitest::textOf(check), "Don't ask me again");
      return c.tick ? driver.click(check) : true;
    });
    driver.step("answer", [&] { return driver.clickIn(title, c.answer); });
    unsigned result = 99;
    driver.run([&] { result = gtk::messageBox(c.kind, "Really?", nullptr, false, "_Don't ask me again"); });
    EXPECT_EQ(result, c.result) << title << " " << c.answer;
  }
}

TEST(MessageBox, TextThatIsNoMarkupOrNoUtf8IsShownAndAnErrorIsNeverBlank) {
  struct Case {
    int kind;
    std::string markup;
    std::string shown;  // empty: anything but blank
  };
  // The first row does not parse as markup, so it is shown letter for letter. In the second the
  // bad byte turns into a question mark and the tags stay visible. The last two hold nothing a
  // user could see, so the error box has to supply some text itself.
  const Case cases[] = {
      {gtk::kErrorBox, "a < b & c", "a < b & c"},
      {gtk::kInformationCloseBox, "caf\xff <b>x</b>", "caf? <b>x</b>"},
      {gtk::kErrorBox, "", ""},
      {gtk::kErrorBox, "<b> </b>", ""},
  };
  for (const Case& c : cases) {
    const char* title = c.kind == gtk::kErrorBox ? "Error" : "Information";
    GuiDriver driver;
    driver.step("the text", [&] {
      GtkWindow* box = findWindow(title);
      if (!box) return false;
      const std::string text = guitest::messageText(box);
      if (c.shown.empty()) {
        EXPECT_NE(text.find_first_not_of(" \n"), std::string::npos) << "blank error box";
      } else {
        EXPECT_EQ(text, c.shown);
      }
      return true;
    });
    driver.step("close", [&] { return driver.clickIn(title, GTK_STOCK_CLOSE); });
    driver.run([&] { gtk::messageBox(c.kind, c.markup, nullptr); });
  }
}

TEST(MessageBox, ALongTextWrapsWithinTheCap) {
  std::string text;
  // With their spaces, word0 to word59 make 10 * 6 + 50 * 7 = 410 characters, far too many for one
  // line of 500 pixels.
  for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
  GuiDriver driver;
  driver.step("a wrapped text", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    int width, height;
    gtk_window_get_size(box, &width, &height);
    EXPECT_LT(width, 700) << "the box should not be as wide as the text";
    EXPECT_GE(width, 500) << "the text starts at its cap, 500 pixels";
    EXPECT_GT(height, 80) << "the text should wrap onto several lines";
    return true;
  });
  driver.step("close", [&] { return driver.clickIn("Information", GTK_STOCK_CLOSE); });
  driver.run([&] { gtk::messageBox(gtk::kInformationCloseBox, text, nullptr); });
}

}  // namespace
