/*
 * Plays the user in GUI tests: a timer on the main loop works through a list of steps while the
 * code under test runs its own windows and dialogs. Each tick tries the current step until its
 * action returns true, then takes a screenshot and moves on. The input helpers check their target
 * at once but queue the click or key for the idle queue, so a dialog it opens does not run inside
 * the tick. A step that takes too long fails the test, and later ticks close windows until the
 * tested code returns. A second thread aborts the process if ticks stop coming.
 */
#include "support/gui/driver.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/open_windows.h"
#include "support/gui/widgets.h"

namespace guitest {
namespace {

constexpr guint kTickMs = 20;
// Generous: a sanitizer build is several times slower than a normal one.
constexpr gint64 kStepTimeoutUs = 15 * G_USEC_PER_SEC;
// After a failure, how long the test may take to unwind before the process gives up.
constexpr gint64 kUnwindTimeoutUs = 20 * G_USEC_PER_SEC;
// Measured from the last tick, not from the start of a step: a step that is merely waiting keeps
// ticking and never reaches this limit.
constexpr gint64 kBlockedTimeoutUs = 60 * G_USEC_PER_SEC;

// An unset and an empty variable both mean that only forced screenshots are saved.
std::string screenshotRoot() {
  const char* folder = std::getenv("QUARVIK_SCREENSHOTS");
  return folder && *folder ? folder : "";
}

// Parameterized tests have slashes in their names; replacing them keeps each test's screenshots in
// a single folder. Outside a running test the name is "test".
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// Works byte by byte, so "Save as (1)" becomes "Save_as__1_" and a two-byte UTF-8 letter becomes
// two underscores.
std::string fileSafe(const std::string& text) {
  std::string result;
  for (char c : text) result += g_ascii_isalnum(c) || c == '-' ? c : '_';
  return result;
}

// The limit of 50 iterations keeps a source that is always ready, such as an animation, from
// holding the test here forever.
void settleDrawing() {
  for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  gdk_window_process_all_updates();
  gdk_flush();
}

gboolean runDeferred(gpointer action) {
  // Takes over the function object that defer() allocated and frees it on return. The source must
  // therefore run only once, which G_SOURCE_REMOVE ensures.
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(action));
  (*work)();
  return G_SOURCE_REMOVE;
}

// A refusal is recorded as a test failure, not just returned. A step that is still waiting for its
// widget should return false itself instead of passing null to a helper.
bool usable(GtkWidget* widget, const char* what) {
  if (!widget) {
    ADD_FAILURE() << what << ": no such widget";
    return false;
  }
  if (!gtk_widget_get_visible(widget) || !gtk_widget_is_sensitive(widget)) {
    ADD_FAILURE() << what << ": the widget is hidden or insensitive";
    return false;
  }
  return true;
}

// A key event as the X server would deliver it to the window: with the
// hardware key code too, which GTK's accelerators match on.
GdkEvent* keyEvent(GdkEventType type, GtkWindow* window, guint keyval, GdkModifierType modifiers) {
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free() drops a reference on the window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = modifiers;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    // Level 1 is the shifted symbol of a key. Where "A" shares a key with "a", asking for "A" adds
    // Shift here without the caller passing it.
    if (keys[0].level == 1) event->key.state |= GDK_SHIFT_MASK;
  }
  g_free(keys);
  return event;
}

// The caller must hold a reference on the window, because the press may destroy it and the loop
// looks at it again before the release.
void sendKey(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    // The press may have closed the window; the release then goes nowhere.
    if (!gtk_widget_get_window(GTK_WIDGET(window))) return;
    GdkEvent* event = keyEvent(type, window, keyval, modifiers);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace

bool saveScreen(const std::string& path, bool wholeScreen) {
  // No main-loop iteration here: it would run an action already queued.
  gdk_window_process_all_updates();
  gdk_flush();
  // Starts as an inside-out rectangle that each window widens. With no window, or when the whole
  // screen is wanted, it stays inverted and the check below selects the full screen.
  int left = G_MAXINT, top = G_MAXINT, right = G_MININT, bottom = G_MININT;
  for (GtkWindow* window : wholeScreen ? std::vector<GtkWindow*>() : visibleWindows()) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdkWindow || !gdk_window_is_viewable(gdkWindow)) continue;
    int x, y, width, height;
    gdk_window_get_origin(gdkWindow, &x, &y);
    gdk_drawable_get_size(gdkWindow, &width, &height);
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + width);
    bottom = std::max(bottom, y + height);
  }
  GdkWindow* root = gdk_get_default_root_window();
  int screenWidth, screenHeight;
  gdk_drawable_get_size(root, &screenWidth, &screenHeight);
  // Cuts off what lies outside the screen, where there are no pixels to read: a window at x = -10
  // that is 200 wide is captured from 0 to 190.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, screenWidth);
  bottom = std::min(bottom, screenHeight);
  if (right <= left || bottom <= top) {
    left = top = 0;
    right = screenWidth;
    bottom = screenHeight;
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, root, gdk_drawable_get_colormap(root), left, top, 0, 0,
                                                 right - left, bottom - top);
  if (!shot) return false;
  gchar* folder = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(folder, 0755);
  g_free(folder);
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

GuiDriver::GuiDriver() : testName_(currentTestName()) {}

GuiDriver::~GuiDriver() = default;

// The action is called again on every tick until it returns true, so it should change nothing
// while it still returns false.
GuiDriver& GuiDriver::step(const std::string& name, std::function<bool()> action) {
  steps_.push_back({name, std::move(action)});
  return *this;
}

std::string GuiDriver::screenshot(const std::string& name, bool force, bool wholeScreen) {
  std::string root = screenshotRoot();
  if (root.empty() && !force) return std::string();
  if (root.empty()) root = "gui-failures";
  // Numbered through the whole test, over all its drivers.
  static std::string numberedTest;
  static int lastNumber = 0;
  if (numberedTest != testName_) {
    numberedTest = testName_;
    lastNumber = 0;
  }
  char number[16];
  // The number is used up even if saving fails. A third shot named "Open file" ends in
  // "03-Open_file.png", so the files sort in the order they were taken.
  std::snprintf(number, sizeof number, "%02d", ++lastNumber);
  const std::string path = root + "/" + testName_ + "/" + number + "-" + fileSafe(name) + ".png";
  return saveScreen(path, wholeScreen) ? path : std::string();
}

void GuiDriver::run(const std::function<void()>& body) {
  next_ = 0;
  failed_ = false;
  bodyDone_ = false;
  settled_ = false;
  stepStarted_ = g_get_monotonic_time();
  const guint timer = g_timeout_add(kTickMs, onTick, this);
  // Set before the guard thread starts, so that it does not measure from an earlier run.
  lastTick_ = g_get_monotonic_time();
  std::atomic<bool> running{true};
  std::thread guard([this, &running] {
    while (running) {
      g_usleep(G_USEC_PER_SEC / 4);
      // The flag is read again after the sleep, because the run may have ended in the meantime.
      if (running && g_get_monotonic_time() - lastTick_ > kBlockedTimeoutUs) {
        std::fprintf(stderr, "GUI test %s: the driver is blocked (a step ran a dialog itself?); giving up\n",
                     testName_.c_str());
        // The blocked call sits on the main thread and cannot be unwound from this one, so ending
        // the process is the only way out.
        std::abort();
      }
    }
  });
  // May run nested main loops; they dispatch the timer too, which is how steps reach a modal
  // dialog while this call has not returned.
  body();
  // Steps can outlast the body, so the loop below keeps the timer served until they are finished
  // or one fails. Each pass sleeps until some source is ready, at the latest the next tick.
  bodyDone_ = true;
  while (next_ < steps_.size() && !failed_) g_main_context_iteration(nullptr, TRUE);
  running = false;
  guard.join();
  // The timer holds a bare pointer to this driver and must be gone before the steps are cleared
  // and the loop runs again.
  g_source_remove(timer);
  steps_.clear();
  // What the steps left for the idle queue (the last action) runs now, so
  // nothing of this test acts on the next one.
  settleDrawing();
}

gboolean GuiDriver::onTick(gpointer self) {
  static_cast<GuiDriver*>(self)->tick();
  return G_SOURCE_CONTINUE;
}

void GuiDriver::tick() {
  const gint64 now = g_get_monotonic_time();
  // Updated before any early return, so the guard also sees the driver as alive while it waits or
  // unwinds.
  lastTick_ = now;
  if (failed_) {
    // Keep answering whatever opens until the code under test has unwound.
    gtk::closeOpenWindows(nullptr);
    // Closing windows does not end a plain gtk_main() loop, so one level is quit per tick. The
    // check is needed because quitting with no loop running is an error in GTK.
    if (gtk_main_level() > 0) gtk_main_quit();
    if (!bodyDone_ && now - failedAt_ > kUnwindTimeoutUs) {
      std::fprintf(stderr, "GUI test %s does not unwind after a failed step; giving up\n", testName_.c_str());
      std::abort();
    }
    return;
  }
  if (next_ >= steps_.size()) return;
  // This reference points into the step list while the action runs, so steps must be added before
  // run(), not from within an action.
  Step& current = steps_[next_];
  if (now - stepStarted_ > kStepTimeoutUs) {
    failStep();
    return;
  }
  // One tick of grace before acting, so that a window that just appeared is
  // drawn (and shown as the user would see it) before anything touches it.
  if (!settled_) {
    settled_ = true;
    return;
  }
  // Not ready yet: the next tick tries again, up to about 750 times at 20 ms within the 15
  // seconds.
  if (!current.action()) return;
  // Taken as the step succeeds, before its deferred action has run: the screen
  // shows what the step found and is about to act on.
  screenshot(current.name);
  ++next_;
  settled_ = false;
  // Restarted after the screenshot, so the time spent saving it is not taken from the next step.
  stepStarted_ = g_get_monotonic_time();
}

void GuiDriver::failStep() {
  const std::string name = steps_[next_].name;
  // Forced, so a failure leaves a picture even when no screenshot folder is configured. It and the
  // titles are gathered now because the following ticks close the windows.
  const std::string shot = screenshot("timeout-" + name, true);
  std::string open;
  for (GtkWindow* window : visibleWindows()) open += " \"" + titleOf(window) + "\"";
  ADD_FAILURE() << "GUI step \"" << name << "\" did not succeed in time; open windows:" << open
                << (shot.empty() ? "" : "; screenshot " + shot);
  failed_ = true;
  failedAt_ = g_get_monotonic_time();
  next_ = steps_.size();
}

void GuiDriver::defer(std::function<void()> action) {
  // A separate idle source matters because GLib does not dispatch a source again while its
  // callback is running: a dialog opened directly from a step would stop the timer. Idle sources
  // of equal priority run in the order they were added, which replaceText() depends on.
  g_idle_add(runDeferred, new std::function<void()>(std::move(action)));
}

// True means only that the click is queued; its effect has to be checked in a later step. The
// reference keeps the widget alive until then.
bool GuiDriver::click(GtkWidget* widget) {
  if (!usable(widget, "click")) return false;
  g_object_ref(widget);
  defer([widget] {
    if (GTK_IS_TOOL_BUTTON(widget)) {
      // A tool button is a container and not a GtkButton, so the click goes to the button inside
      // it.
      gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(widget))));
    } else if (GTK_IS_MENU_ITEM(widget)) {
      gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    } else if (GTK_IS_BUTTON(widget)) {
      gtk_button_clicked(GTK_BUTTON(widget));
    } else {
      ADD_FAILURE() << "click: not a button or menu item";
    }
    g_object_unref(widget);
  });
  return true;
}

bool GuiDriver::clickIn(const std::string& windowTitle, const std::string& labelOrStock) {
  GtkWindow* window = findWindow(windowTitle);
  if (!window) return false;
  GtkWidget* button = findByStock(GTK_WIDGET(window), labelOrStock);
  if (!button) button = findByLabel(GTK_WIDGET(window), labelOrStock);
  // A button can be visible yet unmapped, for example on a notebook page that is not showing. Like
  // a missing window, this returns false without a failure so that the step tries again; an
  // insensitive button does fail, in click().
  if (!button || !gtk_widget_get_mapped(button)) return false;
  return click(button);
}

// Items are activated directly, without opening the menu. Unlike in clickIn(), a missing item
// fails the test at once and is not waited for.
bool GuiDriver::pickMenu(GtkWindow* window, const std::string& menu, const std::string& item) {
  GtkWidget* entry = window ? findMenuItem(window, menu, item) : nullptr;
  if (!entry) {
    ADD_FAILURE() << "pickMenu: no item " << menu << " > " << item;
    return false;
  }
  if (!gtk_widget_is_sensitive(entry)) {
    ADD_FAILURE() << "pickMenu: " << menu << " > " << item << " is insensitive";
    return false;
  }
  return click(entry);
}

bool GuiDriver::typeText(GtkWidget* widget, const std::string& text) {
  if (!usable(widget, "typeText")) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  g_object_ref(toplevel);
  g_object_ref(widget);
  defer([widget, toplevel, text] {
    // Focusing again could change the selection (a file name's stem is selected on focus).
    if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
    // Advances by whole UTF-8 characters, so a two-byte letter is typed as one key.
    for (const gchar* c = text.c_str(); *c; c = g_utf8_next_char(c)) {
      sendKey(GTK_WINDOW(toplevel), gdk_unicode_to_keyval(g_utf8_get_char(c)), GdkModifierType(0));
    }
    g_object_unref(widget);
    g_object_unref(toplevel);
  });
  return true;
}

bool GuiDriver::replaceText(GtkWidget* entry, const std::string& text) {
  if (!usable(entry, "replaceText")) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(entry);
  g_object_ref(toplevel);
  g_object_ref(entry);
  // Queued ahead of the typing: Ctrl+A selects the old text and the first typed character replaces
  // it. typeText() leaves the focus alone if the entry already has it, which preserves the
  // selection.
  defer([entry, toplevel] {
    gtk_widget_grab_focus(entry);
    sendKey(GTK_WINDOW(toplevel), GDK_a, GDK_CONTROL_MASK);
    g_object_unref(entry);
    g_object_unref(toplevel);
  });
  return typeText(entry, text);
}

bool GuiDriver::pressKey(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
  if (!usable(GTK_WIDGET(window), "pressKey")) return false;
  g_object_ref(window);
  defer([window, keyval, modifiers] {
    sendKey(window, keyval, modifiers);
    g_object_unref(window);
  });
  return true;
}

bool GuiDriver::closeWindow(GtkWindow* window) {
  // The delete event is addressed to the GdkWindow, so a window that is not realized cannot be
  // closed this way.
  if (!window || !gtk_widget_get_window(GTK_WIDGET(window))) {
    ADD_FAILURE() << "closeWindow: no such window";
    return false;
  }
  g_object_ref(window);
  // Sends a delete event instead of destroying the window, so the program's own handler can still
  // ask a question or refuse.
  defer([window] {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->any.send_event = TRUE;
    // Through GTK's own event dispatch, so a modal dialog's grab applies as it
    // would to the window manager's request.
    gtk_main_do_event(event);
    gdk_event_free(event);
    g_object_unref(window);
  });
  return true;
}

}  // namespace guitest
