#pragma once
// Drives the interface like a user, from a GLib timeout: so it goes on acting
// while the code under test sits in a dialog's nested loop.
//
//   GuiDriver driver;
//   driver.step("question shows", [&] { return findWindow("Question") != nullptr; })
//         .step("answer Yes", [&] { return driver.clickIn("Question", "gtk-yes"); });
//   driver.run([&] { answer = gtk::messageBox(...); });
//
// A step is retried on every tick until it returns true (a window it needs may
// not be up yet). Each step has a watchdog: when it does not succeed in time,
// the driver takes a screenshot, fails the test and answers every open dialog,
// so a test never hangs. With $QUARVIK_SCREENSHOTS set, the screen is saved
// as each step succeeds (before its action has run) as <dir>/<test>/<nn>-<step>.png.
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

class GuiDriver {
 public:
  GuiDriver();
  ~GuiDriver();
  GuiDriver(const GuiDriver&) = delete;
  GuiDriver& operator=(const GuiDriver&) = delete;

  GuiDriver& step(const std::string& name, std::function<bool()> action);

  // Runs body with the steps acting meanwhile; when body returns, runs the main
  // loop until the remaining steps are done. Fails the test on a timeout.
  void run(const std::function<void()>& body);
  // Runs only the steps, with the main loop turning (windows already open).
  void runSteps() { run([] {}); }

  // Actions. Each acts through the same events a user causes, from an idle
  // callback of its own, so that a dialog opened by the action runs its loop
  // there and the driver's timeout goes on. They return false (and fail the
  // test) when the widget cannot be used: missing, hidden or insensitive.
  bool click(GtkWidget* widget);
  // The button with that label or stock id in the window with that title;
  // false (without failing) while the window or button is not there yet.
  bool clickIn(const std::string& windowTitle, const std::string& labelOrStock);
  bool pickMenu(GtkWindow* window, const std::string& menu, const std::string& item);
  bool typeText(GtkWidget* widget, const std::string& text);
  // Selects everything in the entry (Ctrl+A), then types.
  bool replaceText(GtkWidget* entry, const std::string& text);
  bool pressKey(GtkWindow* window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
  // The window's close button, as the window manager reports it.
  bool closeWindow(GtkWindow* window);

  // Runs any other action the same way, after the step has returned.
  void act(std::function<void()> action) { defer(std::move(action)); }

  // Saves the screen now as <nn>-<name>.png (only with $QUARVIK_SCREENSHOTS set,
  // or when forced for a failure); returns the path, empty when not saved. The
  // whole screen shows popped-up menus too, which belong to no visible window.
  std::string screenshot(const std::string& name, bool force = false, bool wholeScreen = false);

 private:
  struct Step {
    std::string name;
    std::function<bool()> action;
  };

  static gboolean onTick(gpointer self);
  void tick();
  void failStep();
  void defer(std::function<void()> action);

  std::vector<Step> steps_;
  size_t next_ = 0;
  gint64 stepStarted_ = 0;
  bool settled_ = false;  // the current step's window had one tick to draw
  bool failed_ = false;
  bool bodyDone_ = false;
  gint64 failedAt_ = 0;
  std::string testName_;
  // A last resort for a step that blocks the driver itself (an action run
  // directly instead of through act()): no tick for a long while ends the program.
  std::atomic<gint64> lastTick_{0};
};

// Saves what the screen shows of the visible windows (or all of it) as a PNG.
bool saveScreen(const std::string& path, bool wholeScreen = false);

}  // namespace guitest
