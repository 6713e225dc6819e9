#include "wizard/scan_close_guard.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "app/callback_guard.h"

namespace gtk {
namespace {

// What gtk_init installs, in the form the handler takes.
void passToGtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

}  // namespace

ScanCloseGuard::ScanCloseGuard(GtkWidget* progressWindow, std::function<void()> onCloseRequest)
    : progressWindow_(progressWindow), onCloseRequest_(std::move(onCloseRequest)) {
  gdk_event_handler_set(onEvent, this, nullptr);
}

ScanCloseGuard::~ScanCloseGuard() {
  gdk_event_handler_set(passToGtk, nullptr, nullptr);
}

bool ScanCloseGuard::isCloseRequest(GdkEvent* event) const {
  if (event->type != GDK_DELETE && event->type != GDK_KEY_PRESS) return false;
  // The window that holds the grab gets what GTK gives it, unless it is the
  // progress window: GTK drops a close request for any other.
  GtkWidget* grab = gtk_grab_get_current();
  GtkWidget* front = grab ? gtk_widget_get_toplevel(grab) : nullptr;
  const bool progressInFront = front == nullptr || front == progressWindow_;
  if (event->type == GDK_DELETE) {
    GtkWidget* target = gtk_get_event_widget(event);
    return progressInFront || !target || gtk_widget_get_toplevel(target) != front;
  }
  if (!progressInFront) return false;
  const GdkEventKey& key = event->key;
  const guint modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  if ((key.keyval == GDK_q || key.keyval == GDK_Q) && modifiers == GDK_CONTROL_MASK) return true;
  return key.keyval == GDK_F4 && modifiers == GDK_MOD1_MASK;
}

void ScanCloseGuard::onEvent(GdkEvent* event, gpointer self) {
  auto* guard = static_cast<ScanCloseGuard*>(self);
  if (guard->asking_ || !guard->isCloseRequest(event)) {
    gtk_main_do_event(event);
    return;
  }
  guard->asking_ = true;
  gtk::guarded(nullptr, guard->onCloseRequest_);
  guard->asking_ = false;
}

}  // namespace gtk
