// About: the splash window as the configuration lays it out, on the main
// window, without a timer: it stays until the user closes it.
#include "app/commands.h"
#include "app/main_frame.h"
#include "app/splash_window.h"

void aboutCommand(MainFrame& frame) { gtk::showSplashFromConfig(frame.window(), frame.configuration(), 0); }
