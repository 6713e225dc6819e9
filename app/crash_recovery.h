#pragma once
// Crash recovery of the main window. A command that faults (a bad memory
// access, an arithmetic fault, an abort) or lets an exception escape to
// std::terminate does not end the program: the handlers write the stack's
// return addresses to the log and jump back to the main window's run, which
// closes what the abandoned command left open, shows the "Stack trace:" box
// and runs its main loop again.
#include <gtk/gtk.h>

namespace gtk {

// The handlers, armed while it lives, for the thread that arms them (the GUI
// thread). The resume point must be set (sigsetjmp(platform::crashResumePoint(), 1))
// before arm().
class CrashGuard {
 public:
  CrashGuard() = default;
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

  void arm();
};

// Runs `work` (the program's work under the resume point) below a room kept
// free under the caller's frame: after a crash, the resume works in that room
// without touching the frames the crash abandoned.
void runBelowResumeRoom(void (*work)(void* data), void* data);

// Runs `work` (the rest of the program after a crash) on the stack below the
// frames the crash abandoned, which stay as they were: GLib's and GTK's records
// of the signal emissions, dispatches and loops they were in point into them,
// and so do the handlers of the windows they left open. When no room is left
// below them (a stack that overflowed, or crash after crash), the program ends
// with a log line.
void resumeBelowAbandonedFrames(void (*work)(void* data), void* data);

// Back on the normal path after a crash: the windows and dialogs the abandoned
// command left on the screen (every visible top-level window but `keep`) are
// destroyed, its progress timers removed and any modal grab dropped; the log
// names the output files it left open.
void closeWhatTheCrashLeft(GtkWindow* keep);

// The "Stack trace: " box of the last crash, centred on the screen.
void showCrashBox();

}  // namespace gtk
