/*
 * These tests click and type through a real wizard window to check how pages are walked, what each
 * way of leaving answers, and what the window keeps from page to page. The pages share one window
 * whose title changes with setPage(), so a step finds out which page is up by looking for its
 * title. Steps are queued on a GuiDriver before driver.run() starts the blocking wizard run; a
 * step that returns false has not found its window yet.
 */
#include "wizard/wizard.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/help.h"
#include "app/stock_items.h"
#include "foundation/config.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "wizard/run_wizard_pages.h"
#include "wizard/wizard_page.h"

namespace {

using guitest::findByStock;
using guitest::findWindow;
using guitest::GuiDriver;

// A page that shows its name, records that it ran and answers what the user chose.
class NamedPage : public gtk::WizardPage {
 public:
  // The title pointer and the log reference are stored as they are, so both must outlive the page;
  // the tests pass string literals and a log owned by the caller.
  NamedPage(gtk::Wizard* wizard, const char* title, bool back, std::vector<std::string>& log)
      : WizardPage(wizard, title, back), title_(title), log_(log) {}

  // The name is logged before anything is shown, so a visit counts even if the user closes the
  // window at once. The button row must be attached before a button is added, and is detached
  // after the run because the wizard is shared with the other pages.
  int run() override {
    log_.push_back(title_);
    showPage((std::string("About ") + title_).c_str());
    gtk_box_pack_start(GTK_BOX(getWizard()->getContent()), gtk_label_new(title_), FALSE, FALSE, 0);
    if (extra_) {
      attachButtonRow();
      addButton("_Extra", kExtra);
    }
    const int answer = getWizard()->run();
    if (extra_) detachButtonRow();
    return answer;
  }

  // An answer of the page's own, distinct from Back, Next and Closed, so the walk has to deal with
  // a value it does not know.
  static constexpr int kExtra = 5;
  bool extra_ = false;

 private:
  const char* title_;
  std::vector<std::string>& log_;
};

// One user action on the wizard showing the page with that title.
struct Action {
  const char* page;
  const char* press;  // a stock id or label; "escape" or "close" otherwise
};

// Queues one step for each action and then walks three pages, of which the first has no Back
// button. The result is that of runWizardPages(): true when the walk was finished with Next on the
// last page, false when it ended early.
bool runWalk(const std::vector<Action>& actions, std::vector<std::string>& log, bool extraOnLast = false) {
  gtk::Wizard wizard(nullptr);
  NamedPage first(&wizard, "First", false, log);
  NamedPage second(&wizard, "Second", true, log);
  NamedPage third(&wizard, "Third", true, log);
  third.extra_ = extraOnLast;
  gtk::WizardPage* pages[] = {&first, &second, &third};

  GuiDriver driver;
  for (const Action& a : actions) {
    // The action is copied into the step because the step runs later, from inside driver.run(),
    // when this loop is over.
    driver.step(std::string(a.page) + ": " + a.press, [&driver, a] {
      // Waiting for the title keeps an action from reaching the page before it, since the same
      // window shows them all.
      GtkWindow* window = findWindow(a.page);
      if (!window) return false;
      const std::string press = a.press;
      if (press == "escape") return driver.pressKey(window, GDK_Escape);
      if (press == "close") return driver.closeWindow(window);
      return driver.clickIn(a.page, press);
    });
  }
  bool result = false;
  driver.run([&] { result = gtk::runWizardPages(3, pages); });
  return result;
}

TEST(Wizard, WalksPagesByTheirAnswers) {
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::vector<std::string> ran;
    bool result;
  };
  const char* next = gtk::kStockNext;
  // A page is logged again each time it is returned to: in the first case Back on Third runs
  // Second anew, which gives five entries for three pages. Escape answers Back, so on the first
  // page, with nowhere to go back to, it cancels the walk.
  const Case cases[] = {
      {"next, next, back, next, next",
       {{"First", next}, {"Second", next}, {"Third", GTK_STOCK_GO_BACK}, {"Second", next}, {"Third", next}},
       {"First", "Second", "Third", "Second", "Third"},
       true},
      {"escape on the first page cancels", {{"First", "escape"}}, {"First"}, false},
      {"escape on a later page goes back",
       {{"First", next}, {"Second", "escape"}, {"First", next}, {"Second", next}, {"Third", next}},
       {"First", "Second", "First", "Second", "Third"},
       true},
      {"closing the window ends the walk", {{"First", next}, {"Second", "close"}}, {"First", "Second"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    EXPECT_EQ(runWalk(c.actions, log), c.result) << c.name;
    EXPECT_EQ(log, c.ran) << c.name;
  }
}

TEST(Wizard, PageButtonsAnswerAndLeaveTheActionAreaInPlace) {
  std::vector<std::string> log;
  const bool result = runWalk({{"First", gtk::kStockNext}, {"Second", gtk::kStockNext}, {"Third", "_Extra"}}, log, true);
  EXPECT_FALSE(result) << "a page's own button ends the walk unfinished";
  // Three entries show that no page was run again after the extra button.
  EXPECT_EQ(log.size(), 3u);
}

TEST(Wizard, ClosedWindowAnswersClosed) {
  gtk::Wizard wizard(nullptr);
  wizard.setPage("Only", "text", false);
  GuiDriver driver;
  // The title is checked before the window is closed, because the driver may try the step before
  // the window is up.
  driver.step("close", [&] { return findWindow("Only") && driver.closeWindow(findWindow("Only")); });
  int answer = 0;
  driver.run([&] { answer = wizard.run(); });
  EXPECT_EQ(answer, gtk::kWizardClosed);
}

TEST(Wizard, KeepsBackAndNextWhileTheLayoutStays) {
  gtk::Wizard wizard(nullptr);
  GtkWidget* root = GTK_WIDGET(wizard.getWindow());
  wizard.setPage("One", "first", true);
  // The pointer is kept to compare identity: the second setPage() has the same Back setting and
  // must reuse this very widget, with its insensitive state.
  GtkWidget* next = findByStock(root, gtk::kStockNext);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(findByStock(root, GTK_STOCK_GO_BACK), nullptr);
  wizard.setButtonSensitive(gtk::kWizardNext, false);
  wizard.setButtonSensitive(-5, true);  // neither Back nor Next: ignored

  wizard.setPage("Two", "second", true);
  EXPECT_EQ(findByStock(root, gtk::kStockNext), next) << "the same Next button";
  EXPECT_FALSE(guitest::isSensitive(next)) << "still insensitive";
  EXPECT_EQ(guitest::titleOf(wizard.getWindow()), "Two");

  // Dropping Back changes the layout and brings new buttons, which start sensitive. From here on
  // the test uses only the fresh pointer, as the old button may have been destroyed.
  wizard.setPage("Three", "third", false);
  GtkWidget* fresh = findByStock(root, gtk::kStockNext);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(guitest::isSensitive(fresh)) << "a fresh action area with Next only";
  EXPECT_EQ(findByStock(root, GTK_STOCK_GO_BACK), nullptr);

  bool described = false;
  GtkWidget* view = guitest::findByType(root, GTK_TYPE_TEXT_VIEW);
  ASSERT_NE(view, nullptr);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  // The comparison copies the text, so the GTK string can be freed right after it.
  described = std::string(text) == "third";
  g_free(text);
  EXPECT_TRUE(described);
}

// Pages of different heights leave the window, and so Next, where it was: a
// short page after a tall one, and a page taller than the first.
TEST(Wizard, KeepsOneSizeSoNextStaysInPlace) {
  gtk::Wizard wizard(nullptr);
  struct Seen {
    int width, height, nextX, nextY;
  };
  std::vector<Seen> seen;
  // The first round sets the reference size. The 300 pixel filler then shows whether a taller page
  // makes the window grow, and the second 20 whether it shrinks again.
  for (int contentHeight : {20, 300, 20}) {
    wizard.setPage("Sized", "text", true);
    GtkWidget* filler = gtk_label_new("filler");
    gtk_widget_set_size_request(filler, 200, contentHeight);
    gtk_box_pack_start(GTK_BOX(wizard.getContent()), filler, TRUE, TRUE, 0);
    GuiDriver driver;
    driver.step("measure", [&] {
      GtkWidget* next = findByStock(GTK_WIDGET(wizard.getWindow()), gtk::kStockNext);
      // Until the button is mapped it has no final place, and the measurements would be
      // meaningless.
      if (!findWindow("Sized") || !next || !gtk_widget_get_mapped(next)) return false;
      Seen now{};
      gtk_window_get_size(wizard.getWindow(), &now.width, &now.height);
      // The position is taken relative to the wizard's window, so where the window manager puts it
      // on the screen does not matter.
      gtk_widget_translate_coordinates(next, GTK_WIDGET(wizard.getWindow()), 0, 0, &now.nextX, &now.nextY);
      seen.push_back(now);
      return driver.clickIn("Sized", gtk::kStockNext);
    });
    driver.run([&] { wizard.run(); });
  }
  // This must be fatal: the loop below reads seen[0].
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& page : seen) {
    EXPECT_EQ(page.width, seen[0].width);
    EXPECT_EQ(page.height, seen[0].height);
    EXPECT_EQ(page.nextX, seen[0].nextX);
    EXPECT_EQ(page.nextY, seen[0].nextY);
  }
}

TEST(Wizard, F1OpensTheHelpTopicOnlyWhileARunHasOne) {
  Config configuration;
  // Each entry pairs a topic with a page and an optional anchor, so "scan" leads to help.html with
  // the anchor "scan", which is what the opener records.
  configuration.set("Help IDs", "index:help.html,scan:help.html#scan", false);
  loadHelpIds(configuration);
  std::vector<std::string> opened;
  // The opener writes to a local vector, so the previous one must be put back before the test
  // ends.
  HelpOpener previous = setHelpOpener([&](const HelpPage& page, std::string&) {
    opened.push_back(page.anchor);
    return true;
  });

  gtk::Wizard wizard(nullptr);
  struct Run {
    const char* topic;
    std::vector<std::string> opened;  // after F1 in this run
  };
  // An empty topic leaves F1 unbound; F1 after a run with a topic opens nothing more.
  const Run runs[] = {{"scan", {"scan"}}, {"", {"scan"}}, {"scan", {"scan", "scan"}}};
  // The opened list is not cleared between runs, so each expectation holds all anchors so far: the
  // second run adds none, the third adds one.
  for (const Run& run : runs) {
    wizard.setPage("Scan", "scanning", false);
    wizard.setHelpTopic(run.topic);
    GuiDriver driver;
    driver.step("F1", [&] { return findWindow("Scan") && driver.pressKey(findWindow("Scan"), GDK_F1); });
    // Other keys still reach the wizard: Escape answers Back.
    driver.step("Escape", [&] { return driver.pressKey(findWindow("Scan"), GDK_Escape); });
    int answer = 0;
    driver.run([&] { answer = wizard.run(); });
    // Escape gives Back even though this page was set up without a Back button.
    EXPECT_EQ(answer, gtk::kWizardBack);
    EXPECT_EQ(opened, run.opened) << "topic '" << run.topic << "'";
  }
  setHelpOpener(previous);
}

}  // namespace
