/*
 * Fills the translated request with the program's name and shows it in a window that a GLib timer
 * takes down. The timer's source id is stored on the window itself, so each notice carries its own
 * state and several can be open at once. The timeout clears that id before it destroys the window,
 * and a window destroyed earlier cancels its timer, so the timeout never runs on a window that is
 * gone.
 */
#include "app/shutdown_notice.h"

#include "app/dialog_style.h"
#include "app/markup.h"
#include "app/resizable_label.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr guint kShownMs = 5000;
constexpr int kBorder = 16;
constexpr const char* kTimerKey = "quarvik-notice-timer";

const char* noticeFormat() {
  return _("%1 is currently running.\nPlease quit %1 before Shutdown, Restart or Log Off.");
}

gboolean onShownLongEnough(gpointer window) {
  // The timer is over: the destroy handler must not remove it a second time.
  g_object_set_data(G_OBJECT(window), kTimerKey, nullptr);
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

void onNoticeDestroyed(GtkWidget* window, gpointer) {
  // An id that was never stored or has been cleared reads as 0, which GLib never gives to a
  // source.
  const guint timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), kTimerKey));
  if (timer) g_source_remove(timer);
  g_object_set_data(G_OBJECT(window), kTimerKey, nullptr);
}

}  // namespace

std::string shutdownNoticeText(const std::string& programName) {
  return formatPlaceholders(noticeFormat(), programName, programName);
}

// The name is escaped before it is filled in: escaping the finished string would turn the span
// tags into visible text as well.
std::string shutdownNoticeMarkup(const std::string& programName) {
  const std::string name = markupEscape(programName);
  return "<span size='xx-large' weight='bold' color='red'>" + formatPlaceholders(noticeFormat(), name, name) +
         "</span>";
}

GtkWidget* showShutdownNotice(const std::string& markup) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), _("Information"));
  gtk_container_set_border_width(GTK_CONTAINER(window), kBorder);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The text is large: on a narrow screen it wraps instead of running off the edge.
  const int screenWidth = gdk_screen_get_width(gtk_window_get_screen(GTK_WINDOW(window)));
  // The border takes its width on both sides: a screen 1024 pixels wide leaves 1024 - 2 * 16 = 992
  // for the label.
  GtkWidget* label = resizableLabelNew(markup, screenWidth - 2 * kBorder);
  gtk_label_set_justify(resizableLabelInner(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_widget_show_all(window);
  g_object_set_data(G_OBJECT(window), kTimerKey, GUINT_TO_POINTER(g_timeout_add(kShownMs, onShownLongEnough, window)));
  g_signal_connect(window, "destroy", G_CALLBACK(onNoticeDestroyed), nullptr);
  return window;
}

}  // namespace gtk
