/*
 * Puts a scripted user in front of a real MainFrame and checks its menus, sensitivity, quitting,
 * error boxes, help, long work and the replacement of browsers. Steps queued on a GuiDriver are
 * repeated until they return true; they play while run executes the frame's main loop, or by
 * themselves where that loop is not under test. Windows are found by title, so the program name in
 * the fixture's configuration is what leads to the main window. The help opener and the debug
 * stream belong to the whole process, and tests that replace them put them back.
 */
#include "app/main_frame.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/help.h"
#include "app/scan_session.h"
#include "foundation/compressed_file.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;
using guitest::isSensitive;

// A command can have several widgets, such as a menu item and a tool button, and they must agree.
// Passing false asks that all of them are insensitive, which is stricter than negating a call with
// true. A command without widgets passes either way.
bool allSensitive(MainFrame& frame, CommandId id, bool sensitive) {
  for (GtkWidget* widget : frame.widgetsOf(id)) {
    if (isSensitive(widget) != sensitive) return false;
  }
  return true;
}

class MainFrameTest : public ::testing::Test {
 protected:
  // The name must be set before a frame is built from the configuration. The frames in the tests
  // are destroyed before this member, so they can refer to it throughout.
  MainFrameTest() { configuration.set("Program Name", "Quarvik", false); }
  // Null before the window is up and again once it is gone, so steps test it before using it.
  GtkWindow* window() { return findWindow("Quarvik"); }
  Config configuration;
};

TEST_F(MainFrameTest, StartsWithTheWizardButtonAndOnlyWhatWorksSensitive) {
  MainFrame frame(configuration);
  GuiDriver driver;
  driver.step("the main window", [&] {
    if (!window()) return false;
    GtkWidget* wizard = guitest::findByLabel(frame.contentFrame(), "_Wizard");
    EXPECT_NE(wizard, nullptr);
    EXPECT_FALSE(isSensitive(wizard)) << "the wizard is not part of the program yet";
    std::vector<std::string> menus;
    GList* titles = gtk_container_get_children(GTK_CONTAINER(guitest::findByType(GTK_WIDGET(window()), GTK_TYPE_MENU_BAR)));
    for (GList* title = titles; title; title = title->next) menus.push_back(guitest::textOf(GTK_WIDGET(title->data)));
    g_list_free(titles);
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Options", "Tools", "Report", "Help"}));
    std::vector<std::string> tools;
    GtkWidget* bar = guitest::findByType(GTK_WIDGET(window()), GTK_TYPE_TOOLBAR);
    for (int i = 0; i < gtk_toolbar_get_n_items(GTK_TOOLBAR(bar)); ++i) {
      GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(bar), i);
      // Stock id and tooltip alternate in one list, so a single comparison covers icons, tips and
      // order.
      tools.push_back(gtk_tool_button_get_stock_id(GTK_TOOL_BUTTON(item)));
      // The tip is read from the item's child, the widget that carries it. The string is
      // allocated, or null without a tip.
      gchar* tip = gtk_widget_get_tooltip_text(gtk_bin_get_child(GTK_BIN(item)));
      tools.push_back(tip ? tip : "");
      g_free(tip);
    }
    EXPECT_EQ(tools, (std::vector<std::string>{GTK_STOCK_GO_FORWARD, "Wizard", GTK_STOCK_SAVE, "Recover", GTK_STOCK_FIND,
                                               "Find File", GTK_STOCK_FILE, "View File", GTK_STOCK_HARDDISK, "Clone",
                                               GTK_STOCK_HELP, "Help"}));
    // With no scan and no browser these have nothing to work on.
    for (CommandId id : {CommandId::kRecover, CommandId::kFindFile, CommandId::kViewFile, CommandId::kInformation,
                         CommandId::kSelectPartition, CommandId::kSaveScan}) {
      EXPECT_TRUE(allSensitive(frame, id, false)) << int(id);
    }
    EXPECT_TRUE(allSensitive(frame, CommandId::kQuit, true));
    EXPECT_TRUE(allSensitive(frame, CommandId::kAbout, true));
    EXPECT_TRUE(allSensitive(frame, CommandId::kSaveDebug, true));
    // Without a browser the help topic is the index; the test that shows views below gets "tree"
    // instead.
    EXPECT_EQ(frame.helpTopic(), "index");
    return true;
  });
  driver.runSteps();
}

TEST_F(MainFrameTest, SaveDebugIsOfferedOnlyForTheInMemoryLog) {
  for (const char* target : {"null", "stderr"}) {
    selectDebugStream(target);
    // Built after the stream is chosen. The sensitivity is already settled when the constructor
    // returns, so no steps are needed.
    MainFrame frame(configuration);
    EXPECT_TRUE(allSensitive(frame, CommandId::kSaveDebug, false)) << target;
  }
  // Back to the in-memory log, which the tests that expect Save Debug to be usable rely on.
  selectDebugStream(nullptr);
}

TEST_F(MainFrameTest, QuitAskedNoKeepsRunningAndClosingTheWindowAsksTheSame) {
  MainFrame frame(configuration);
  GuiDriver driver;
  driver.step("File > Quit", [&] { return window() && driver.pickMenu(window(), "_File", GTK_STOCK_QUIT); });
  driver.step("No", [&] { return driver.clickIn("Question", GTK_STOCK_NO); });
  // Waits for the first question to go, so that the next step cannot take it for the second one.
  driver.step("close the window", [&] { return !findWindow("Question") && window() && driver.closeWindow(window()); });
  driver.step("the same question, Yes", [&] {
    if (!findWindow("Question")) return false;
    EXPECT_EQ(guitest::messageText(findWindow("Question")), "Do you want to quit the program?");
    return driver.clickIn("Question", GTK_STOCK_YES);
  });
  // Starts at a value other than the expected one, so the zero has to come from the frame's run.
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_EQ(exitCode, 0);
  // The window is gone although the frame object still exists.
  EXPECT_EQ(frame.window(), nullptr);
}

TEST_F(MainFrameTest, AnUnsavedScanIsMentionedWhenQuitting) {
  MainFrame frame(configuration);
  // Stands in for a finished scan: a record that is set up but not saved is enough for the
  // warning, and no scan has to run.
  frame.session().state().setRecordInitialised(true);
  frame.session().state().setSaved(false);
  GuiDriver driver;
  driver.step("quit", [&] { return window() && driver.pickMenu(window(), "_File", GTK_STOCK_QUIT); });
  driver.step("the warning, No", [&] {
    if (!findWindow("Question")) return false;
    EXPECT_EQ(guitest::messageText(findWindow("Question")), "Do you want to quit the program?\n\nWarning: scan file is not saved");
    return driver.clickIn("Question", GTK_STOCK_NO);
  });
  driver.step("saved, quit again", [&] {
    if (findWindow("Question")) return false;
    // Changed between the two questions, which shows that the text is made anew each time the user
    // quits.
    frame.session().state().setSaved(true);
    return driver.pickMenu(window(), "_File", GTK_STOCK_QUIT);
  });
  driver.step("no warning, Yes", [&] {
    if (!findWindow("Question")) return false;
    EXPECT_EQ(guitest::messageText(findWindow("Question")), "Do you want to quit the program?");
    return driver.clickIn("Question", GTK_STOCK_YES);
  });
  driver.run([&] { frame.run(); });
}

// The angle brackets must appear literally in the box and not be taken for markup.
void throwingCommand(MainFrame&) { throw std::runtime_error("Scanner(67) <bad>"); }

TEST_F(MainFrameTest, ACommandThatThrowsIsShownAndTheWindowStaysUsable) {
  MainFrame frame(configuration);
  // About is replaced because its menu item is usable without a scan.
  frame.setCommandHandler(CommandId::kAbout, throwingCommand);
  GuiDriver driver;
  driver.step("Help > About", [&] { return window() && driver.pickMenu(window(), "_Help", "_About"); });
  driver.step("the exception", [&] {
    if (!findWindow("Error")) return false;
    EXPECT_EQ(gtk_window_get_transient_for(findWindow("Error")), window());
    EXPECT_EQ(guitest::messageText(findWindow("Error")), "Exception: Scanner(67) <bad>");
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  // Quitting the usual way shows that the main loop survived the exception.
  driver.step("quit", [&] { return !findWindow("Error") && driver.pickMenu(window(), "_File", GTK_STOCK_QUIT); });
  driver.step("Yes", [&] { return driver.clickIn("Question", GTK_STOCK_YES); });
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_EQ(exitCode, 0);
}

TEST_F(MainFrameTest, F1AndSoftwareSupportOpenTheirHelpTopics) {
  // Each entry maps a topic to a page with an optional anchor. The opener below records "#" and
  // the anchor, so index gives "#" and support gives "#support".
  configuration.set("Help IDs", "index:help.html, support:help.html#support", false);
  std::vector<std::string> opened;
  // Returning true reports the page as opened without starting another program. The lambda refers
  // to the local list, so the previous opener must be back before the test returns.
  HelpOpener previous = setHelpOpener([&](const HelpPage& page, std::string&) {
    opened.push_back("#" + page.anchor);
    return true;
  });
  MainFrame frame(configuration);
  GuiDriver driver;
  driver.step("F1", [&] { return window() && driver.pressKey(window(), GDK_F1); });
  driver.step("Help > Software Support", [&] {
    // Waits for the first page, so the order in the list is fixed.
    return opened.size() == 1 && driver.pickMenu(window(), "_Help", "Software _Support");
  });
  // Keeps the steps going until the menu command has been carried out; picking the item alone does
  // not show that.
  driver.step("opened", [&] { return opened.size() == 2; });
  driver.runSteps();
  setHelpOpener(previous);
  EXPECT_EQ(opened, (std::vector<std::string>{"#", "#support"})) << "no view: the index";
}

TEST_F(MainFrameTest, FilePreferencesOpensTheDialogOnTheWindowWithItsHelpTopic) {
  configuration.set("Help IDs", "index:help.html, preferences:help.html#preferences", false);
  std::vector<std::string> opened;
  HelpOpener previous = setHelpOpener([&](const HelpPage& page, std::string&) {
    opened.push_back("#" + page.anchor);
    return true;
  });
  MainFrame frame(configuration);
  GuiDriver driver;
  driver.step("File > Preferences", [&] {
    return window() && allSensitive(frame, CommandId::kPreferences, true) &&
           driver.pickMenu(window(), "_File", GTK_STOCK_PREFERENCES);
  });
  driver.step("F1 in the dialog", [&] {
    GtkWindow* dialog = findWindow("Preferences");
    if (!dialog) return false;
    EXPECT_EQ(gtk_window_get_transient_for(dialog), frame.window());
    // The key goes to the dialog, which must bring up its own topic and not the main window's
    // index.
    return driver.pressKey(dialog, GDK_F1);
  });
  // Cancel waits for the help call, so the dialog is still open when F1 is handled.
  driver.step("Cancel", [&] { return opened.size() == 1 && driver.clickIn("Preferences", GTK_STOCK_CANCEL); });
  driver.step("closed", [&] { return findWindow("Preferences") == nullptr; });
  driver.runSteps();
  setHelpOpener(previous);
  EXPECT_EQ(opened, (std::vector<std::string>{"#preferences"}));
}

// No program takes the page: F1 and Software Support each say so in a box that
// names the page's path and why.
TEST_F(MainFrameTest, HelpThatNoProgramOpensShowsThePagePath) {
  configuration.set("Help IDs", "index:help.html, support:help.html#support", false);
  HelpOpener previous = setHelpOpener([](const HelpPage&, std::string& error) {
    error = "No application is registered as handling this file";
    return false;
  });
  HelpPage page;
  MainFrame frame(configuration);
  // Gives the path expected in both boxes. The two topics name the same page and differ only in
  // the anchor, which the message leaves out.
  ASSERT_TRUE(findHelpPage("index", page));
  GuiDriver driver;
  std::vector<std::string> boxes;
  // Shared by two steps. The text is stored once, when the box is found, and the box is then
  // closed.
  auto readBox = [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    boxes.push_back(guitest::messageText(box));
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  };
  driver.step("F1", [&] { return window() && driver.pressKey(window(), GDK_F1); });
  driver.step("the F1 box", readBox);
  driver.step("Help > Software Support",
              [&] { return !findWindow("Error") && driver.pickMenu(window(), "_Help", "Software _Support"); });
  driver.step("the support box", readBox);
  driver.runSteps();
  setHelpOpener(previous);
  ASSERT_EQ(boxes.size(), 2u);
  for (const std::string& text : boxes) {
    EXPECT_EQ(text, "Cannot open the help page\n" + page.path + "\n(No application is registered as handling this file)");
  }
}

// Work on the scan state that runs until it is cancelled, as a deep scan does.
int workStarted = 0;
// Set when the work ends by cancellation. Like the counter above, it is shared by the tests and
// reset by the WorkingFrame constructor.
bool workCancelled = false;
// Loops until check throws InterruptedException, the only way out besides another exception. The
// short sleep keeps the loop from spinning, and the progress object lives until the function
// returns.
void longWork(MainFrame& frame) {
  ++workStarted;
  std::unique_ptr<InterfaceCallback> progress = frame.ui().createProgress("Scanning");
  try {
    for (;;) {
      progress->check();
      g_usleep(2000);
    }
  } catch (const InterruptedException&) {
    workCancelled = true;
  }
}

class WorkingFrame : public MainFrameTest {
 protected:
  // The same work stands behind two scan commands, and the counter shows whether a second run was
  // let in.
  WorkingFrame() {
    workStarted = 0;
    workCancelled = false;
    frame.setCommandHandler(CommandId::kWizard, longWork);
    frame.setCommandHandler(CommandId::kSelectPartition, longWork);
  }
  // The wizard opens by itself when the program runs; here it is the work.
  void startWork(GuiDriver& driver) {
    // Only waits for the progress window; the work itself is started by the frame's run.
    driver.step("the work runs", [&] { return findWindow("Scanning") != nullptr; });
  }
  // The base fixture has already set the program name when this member is built from the
  // configuration.
  MainFrame frame{configuration};
};

TEST_F(WorkingFrame, WhileWorkRunsScanCommandsAreInsensitiveAndAQuitCancelsIt) {
  GuiDriver driver;
  startWork(driver);
  driver.step("scan commands insensitive", [&] {
    EXPECT_TRUE(allSensitive(frame, CommandId::kWizard, false));
    EXPECT_TRUE(allSensitive(frame, CommandId::kSelectPartition, false));
    EXPECT_TRUE(allSensitive(frame, CommandId::kQuit, true));
    EXPECT_TRUE(allSensitive(frame, CommandId::kSaveDebug, true));
    // A second scan command that slips through (an accelerator, a nested handler) is refused.
    frame.invoke(CommandId::kWizard);
    // Still 1: the refused call returned without entering the handler.
    EXPECT_EQ(workStarted, 1);
    return true;
  });
  driver.step("the window's close request arrives", [&] {
    // The progress window's grab holds back the window manager's request;
    // delivered all the same, it must cancel the work, not end the program under it.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The event owns a reference to its window and drops it when freed, so one is added here.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window()))));
    // True means that the frame handled the request itself, which stops GTK from destroying the
    // window by default.
    EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(window()), event));
    gdk_event_free(event);
    return true;
  });
  // The question comes only after the work has unwound: by then the flag is set, the progress
  // window is gone and the wizard is usable again.
  driver.step("cancelled, then the quit question", [&] {
    if (!findWindow("Question")) return false;
    EXPECT_TRUE(workCancelled);
    EXPECT_EQ(findWindow("Scanning"), nullptr);
    EXPECT_TRUE(allSensitive(frame, CommandId::kWizard, true)) << "sensitive again once the work is over";
    return driver.clickIn("Question", GTK_STOCK_YES);
  });
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(workStarted, 1);
}

// No step answers a question, so the signal has to end the program without asking, after the work
// has been cancelled.
TEST_F(WorkingFrame, SigtermCancelsTheWorkAndLeavesOnceItHasUnwound) {
  GuiDriver driver;
  startWork(driver);
  driver.step("SIGTERM", [&] { return kill(getpid(), SIGTERM) == 0; });
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_TRUE(workCancelled);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(frame.window(), nullptr);
}

TEST_F(MainFrameTest, SigtermWithTheQuitQuestionOpenLeaves) {
  MainFrame frame(configuration);
  GuiDriver driver;
  driver.step("quit", [&] { return window() && driver.pickMenu(window(), "_File", GTK_STOCK_QUIT); });
  // The signal arrives while the question is still waiting for an answer. Both the question and
  // the frame's run must end, with no button pressed.
  driver.step("SIGTERM while it asks", [&] { return findWindow("Question") && kill(getpid(), SIGTERM) == 0; });
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(findWindow("Question"), nullptr);
}

// A browser whose widget's handler reads the browser, as the real browser's do.
class FakeView : public BrowserView {
 public:
  // The signal handler gets a bare pointer to this object, so the frame must destroy the widget
  // while the view still exists.
  FakeView(MainFrame& frame, std::vector<std::string>& events, const std::string& name)
      : frame_(frame), events_(events), name_(name), widget_(gtk_label_new(name.c_str())) {
    g_signal_connect(widget_, "destroy", G_CALLBACK(onDestroy), this);
  }
  ~FakeView() override {
    // The scan state the browser points into must still be there.
    events_.push_back(name_ + " deleted, scan saved: " + (frame_.session().state().saved() ? "yes" : "no"));
  }
  GtkWidget* widget() override { return widget_; }
  void applyFilter() override { events_.push_back(name_ + " filtered"); }

 private:
  // Reads the view's name and list, which is valid only if the widgets go before the view. The
  // recorded order proves it.
  static void onDestroy(GtkWidget*, gpointer self) {
    FakeView* view = static_cast<FakeView*>(self);
    view->events_.push_back(view->name_ + " widgets destroyed");
  }
  MainFrame& frame_;
  std::vector<std::string>& events_;
  std::string name_;
  GtkWidget* widget_;
};

TEST_F(MainFrameTest, AReplacedBrowserLosesItsWidgetsFirstAndGoesBeforeTheScanState) {
  // Declared outside the block because the views still write to it while the frame is being
  // destroyed.
  std::vector<std::string> events;
  {
    MainFrame frame(configuration);
    frame.showView(std::make_unique<FakeView>(frame, events, "first"));
    EXPECT_EQ(guitest::textOf(gtk_bin_get_child(GTK_BIN(frame.contentFrame()))), "first");
    // The first view is taken down completely before the second one is filtered, as the expected
    // list shows.
    frame.showView(std::make_unique<FakeView>(frame, events, "second"));
    frame.updateSensitivity();
    EXPECT_EQ(frame.helpTopic(), "tree");
    EXPECT_TRUE(allSensitive(frame, CommandId::kQuit, true));
  }
  // The last two entries come from the frame's destructor at the end of the block. Reading the
  // saved flag there shows that the scan state outlives the view.
  EXPECT_EQ(events, (std::vector<std::string>{"first filtered", "first widgets destroyed", "first deleted, scan saved: yes",
                                              "second filtered", "second widgets destroyed",
                                              "second deleted, scan saved: yes"}));
}

bool recovered = false;
void recoverCommand(MainFrame&) { recovered = true; }

TEST_F(MainFrameTest, ACommandThatNeedsABrowserExplainsItselfWithoutOne) {
  MainFrame frame(configuration);
  // The handler only sets a flag, so the test can tell whether the command got through.
  frame.setCommandHandler(CommandId::kRecover, recoverCommand);
  recovered = false;
  int ticks = 0;
  GuiDriver driver;
  driver.step("Ctrl+R on an insensitive Recover", [&] { return window() && driver.pressKey(window(), GDK_r, GDK_CONTROL_MASK); });
  // Something that must not happen cannot be waited for, so the step lets five tries pass and
  // succeeds on the sixth if no box is open.
  driver.step("nothing happens", [&] { return ++ticks > 5 && !findWindow("Information"); });
  driver.step("Recover by other means", [&] {
    // Goes past the widgets and their sensitivity, so the frame itself has to notice that there is
    // no browser.
    driver.act([&] { frame.invokeAction(Command{CommandId::kRecover, recoverCommand, true, true}); });
    return true;
  });
  driver.step("the explanation", [&] {
    if (!findWindow("Information")) return false;
    EXPECT_EQ(guitest::messageText(findWindow("Information")),
              "Click the [Wizard] button to start the recovery process. This option is only available after the "
              "Wizard has been completed.");
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  // The action is empty because the steps do all the work; the frame's own run is not needed.
  driver.run([] {});
  EXPECT_FALSE(recovered);
}

TEST_F(MainFrameTest, SaveDebugWritesTheLogCompressed) {
  TempDir folder;
  *debugLog << "MainFrameTest(1): marker line" << '\n';
  MainFrame frame(configuration);
  // Makes the save dialog start in the temporary folder, so accepting the suggested name writes
  // there.
  frame.fileChooser().setFolder(folder.path());
  GuiDriver driver;
  driver.step("Ctrl+D", [&] { return window() && driver.pressKey(window(), GDK_d, GDK_CONTROL_MASK); });
  driver.step("the suggested name, Open", [&] {
    GtkWindow* save = findWindow("Save File");
    if (!save) return false;
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(guitest::findField(GTK_WIDGET(save), "_Name:"))), std::string("quvex.dbg"));
    return driver.clickIn("Save File", GTK_STOCK_SAVE);
  });
  // The dialog has to be gone before the steps end and the file is read.
  driver.step("written", [&] { return !findWindow("Save File"); });
  driver.run([] {});
  std::string log;
  // Stops the test if the file cannot be read and unpacked, since the search below needs its text.
  ASSERT_TRUE(readCompressedFile(folder.file("quvex.dbg").c_str(), log));
  // Searched for, not compared, because the log also holds lines from other code.
  EXPECT_NE(log.find("MainFrameTest(1): marker line\n"), std::string::npos);
}

}  // namespace
