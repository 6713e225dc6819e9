/*
 * Runs a modal picture window whose clickable rectangles, text and timer come from configuration
 * values. The constructor builds the widgets, run() shows them and blocks in a loop of its own,
 * and static callbacks receive the object as their user data where they need it. Whatever ends the
 * splash goes through close(), which stops the timer and quits the loop but leaves the window to
 * the destructor. The object lives on the stack of showSplash, so it outlasts the loop.
 */
#include "app/splash_window.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <string>

#include "app/splash_text.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/locale.h"
#include "foundation/system_open.h"

namespace gtk {
namespace {

// Owns the window, the loop and the timer. It cannot be copied, because the signal handlers and
// the timer hold its address.
class SplashWindow {
 public:
  SplashWindow(GtkWindow* parent, const Config& configuration);
  ~SplashWindow();
  SplashWindow(const SplashWindow&) = delete;
  SplashWindow& operator=(const SplashWindow&) = delete;

  // Shows the window and returns once it has closed.
  void run();

 private:
  void close();
  // An event box without a window of its own over the rectangle the four keys
  // "<prefix> X", "... Y", "... Width", "... Height" give.
  void addArea(const Config& configuration, const std::string& prefix, GCallback onPress);

  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onCloseAreaPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onOpenAreaPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onAreaEnter(GtkWidget* area, GdkEventCrossing*, gpointer);
  static gboolean onAreaLeave(GtkWidget* area, GdkEventCrossing*, gpointer);
  static gboolean onTimeout(gpointer self);

  std::string openTarget_;
  // Source id of the timer; 0 means there is none to remove, as when the timeout is 0.
  guint timer_ = 0;
  GtkWidget* window_;
  GtkWidget* fixed_;
  GMainLoop* loop_;
  // Set by the "destroy" signal, so that run() does not enter a loop and the destructor does not
  // destroy the window again.
  bool destroyed_ = false;
};

// A missing size counts as 0 and a negative one is raised to 0, because GTK reads -1 in a size
// request as the widget's natural size.
int sizeValue(const Config& configuration, const std::string& key) {
  return std::max(0, configuration.intValue(key, 0));
}

SplashWindow::SplashWindow(GtkWindow* parent, const Config& configuration)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), fixed_(gtk_fixed_new()), loop_(g_main_loop_new(nullptr, FALSE)) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_title(window, configuration.value("Program Name", "").c_str());
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
  // Closing it from outside (the session ending) ends its loop as Escape does.
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  // The picture goes in first: GtkFixed draws its children in the order they were added, so the
  // text comes out on top of it.
  gtk_fixed_put(GTK_FIXED(fixed_), gtk_image_new_from_file(configuration.value("Splash Image", "").c_str()), 0, 0);
  addArea(configuration, "Splash Close Area", G_CALLBACK(onCloseAreaPress));

  const std::string textKey = configuration.value("Splash Text Variable", "");
  // The value is itself the name of another key, so the text takes two lookups: with "Program
  // Revision" here, the label shows the value stored under "Program Revision".
  if (!textKey.empty()) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), splashTextMarkup(configuration.value("Splash Text Format", ""),
                                                            configuration.value(textKey, ""))
                                               .c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.5f, 0.5f);
    gtk_widget_set_size_request(label, sizeValue(configuration, "Splash Text Area Width"),
                                sizeValue(configuration, "Splash Text Area Height"));
    gtk_fixed_put(GTK_FIXED(fixed_), label, configuration.intValue("Splash Text Area X", 0),
                  configuration.intValue("Splash Text Area Y", 0));
  }

  const std::string openKey = configuration.value("Splash Open Variable", "");
  if (!openKey.empty()) {
    // Also a double lookup: the configuration names the key that holds the target.
    openTarget_ = configuration.value(openKey, "");
    addArea(configuration, "Splash Open Area", G_CALLBACK(onOpenAreaPress));
  }

  const int timeout = configuration.intValue("Splash Timeout", 0);
  // The time counts from construction, not from the moment the window appears. With 0 or less no
  // timer starts and the splash waits for the user.
  if (timeout > 0) timer_ = g_timeout_add(guint(timeout), onTimeout, this);
}

SplashWindow::~SplashWindow() {
  if (timer_) g_source_remove(timer_);
  // Destroying the window runs onDestroy() and through it close(), which still uses loop_, so the
  // loop has to be released last.
  if (!destroyed_) gtk_widget_destroy(window_);
  g_main_loop_unref(loop_);
}

void SplashWindow::addArea(const Config& configuration, const std::string& prefix, GCallback onPress) {
  GtkWidget* area = gtk_event_box_new();
  // An invisible event box still catches clicks and crossings but paints no background, so the
  // picture under it stays in view.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(area), FALSE);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_widget_set_size_request(area, sizeValue(configuration, prefix + " Width"),
                              sizeValue(configuration, prefix + " Height"));
  g_signal_connect(area, "button-press-event", onPress, this);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(onAreaEnter), nullptr);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(onAreaLeave), nullptr);
  gtk_fixed_put(GTK_FIXED(fixed_), area, configuration.intValue(prefix + " X", 0),
                configuration.intValue(prefix + " Y", 0));
}

void SplashWindow::run() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  // Quitting a loop that is not running yet has no lasting effect, so if the window went while it
  // was being shown, running the loop now would block with nothing left to end it.
  if (!destroyed_) g_main_loop_run(loop_);
}

// May be called more than once: the id is 0 after the first call, and quitting a stopped loop does
// nothing. The destructor relies on this when it destroys the window.
void SplashWindow::close() {
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  g_main_loop_quit(loop_);
}

gboolean SplashWindow::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_Escape) return FALSE;
  static_cast<SplashWindow*>(self)->close();
  return TRUE;
}

gboolean SplashWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<SplashWindow*>(self)->close();
  // TRUE keeps GTK from destroying the window itself; the destructor does that once the loop has
  // returned.
  return TRUE;
}

void SplashWindow::onDestroy(GtkWidget*, gpointer self) {
  SplashWindow* splash = static_cast<SplashWindow*>(self);
  splash->destroyed_ = true;
  splash->close();
}

gboolean SplashWindow::onCloseAreaPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS) static_cast<SplashWindow*>(self)->close();
  return TRUE;
}

gboolean SplashWindow::onOpenAreaPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  // A double click brings a second press of its own: one click, one opening.
  if (event->type == GDK_BUTTON_PRESS) openWithSystem(static_cast<SplashWindow*>(self)->openTarget_);
  return TRUE;
}

gboolean SplashWindow::onAreaEnter(GtkWidget* area, GdkEventCrossing*, gpointer) {
  GdkCursor* hand = gdk_cursor_new_for_display(gtk_widget_get_display(area), GDK_HAND2);
  // The area has no visible window, so this is the cursor of the window around it, and
  // onAreaLeave() must reset it or the hand would stay over the whole picture.
  gdk_window_set_cursor(gtk_widget_get_window(area), hand);
  gdk_cursor_unref(hand);
  return FALSE;
}

gboolean SplashWindow::onAreaLeave(GtkWidget* area, GdkEventCrossing*, gpointer) {
  gdk_window_set_cursor(gtk_widget_get_window(area), nullptr);
  return FALSE;
}

gboolean SplashWindow::onTimeout(gpointer self) {
  SplashWindow* splash = static_cast<SplashWindow*>(self);
  // The return value below removes the source, so the id is cleared first to keep close() from
  // removing it too.
  splash->timer_ = 0;
  splash->close();
  return G_SOURCE_REMOVE;
}

}  // namespace

void showSplashFromConfig(GtkWindow* parent, const Config& configuration, int timeout) {
  // The picture and timeout are replaced in a copy; the caller's configuration keeps its own
  // values.
  Config copy = configuration;
  const std::string image = configuration.value("Splash Image", "");
  copy.set("Splash Image", image.empty() ? image : Locale::instance().localizePath(image.c_str()), false);
  // -1 leaves the configured timeout in force, while 0 is stored like any other number and makes
  // the constructor start no timer.
  if (timeout != -1) copy.set("Splash Timeout", std::to_string(timeout), false);
  showSplash(parent, copy);
}

void showSplash(GtkWindow* parent, const Config& configuration) {
  SplashWindow splash(parent, configuration);
  splash.run();
}

}  // namespace gtk
