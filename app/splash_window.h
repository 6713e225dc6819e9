#pragma once
// The splash window of About: a picture, a rectangle that closes the window
// when clicked, an optional text drawn from another configuration value and an
// optional rectangle that opens an address with the system's handler, all laid
// out by the configuration ("Splash Image", "Splash Close Area X", ...). It is
// modal, undecorated and runs its own loop until it is closed: by the close
// area, by Escape, by its timer, or by a request to close or destroy it.
#include <gtk/gtk.h>

class Config;

namespace gtk {

// About's entry: the configured picture looked up in the folder of the
// interface's language (English as the fallback) and, unless timeout is -1,
// `timeout` milliseconds in place of "Splash Timeout" (0: no timer).
void showSplashFromConfig(GtkWindow* parent, const Config& configuration, int timeout);
// Shows the splash as the configuration lays it out and returns once it has closed.
void showSplash(GtkWindow* parent, const Config& configuration);

}  // namespace gtk
