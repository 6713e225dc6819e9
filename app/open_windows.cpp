#include "app/open_windows.h"

namespace gtk {
namespace {

void requestClose(GtkWidget* window) {
  if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
  if (!gtk_widget_get_visible(window)) return;
  // What GTK does with the close button's request: the window may refuse it.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->any.send_event = TRUE;
  if (!gtk_widget_event(window, event)) gtk_widget_destroy(window);
  gdk_event_free(event);
}

}  // namespace

int closeOpenWindows(GtkWindow* except) {
  GList* windows = gtk_window_list_toplevels();
  // Closing one window may destroy others (those destroyed with it).
  for (GList* item = windows; item; item = item->next) g_object_ref(item->data);
  int asked = 0;
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    // Menus and tooltips are pop-up windows; they go with their owners.
    if (window == GTK_WIDGET(except) || gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP ||
        !gtk_widget_get_visible(window) || !gtk_widget_get_window(window)) {
      continue;
    }
    requestClose(window);
    ++asked;
  }
  for (GList* item = windows; item; item = item->next) g_object_unref(item->data);
  g_list_free(windows);
  return asked;
}

}  // namespace gtk
