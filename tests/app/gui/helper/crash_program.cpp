// The program's main window with commands that crash on purpose, for the crash
// recovery tests, which start it in a process of its own (a jump back into the
// main loop must not cross the test framework). Clone (Alt+C) crashes in the
// next way the argument "crashes=kind,kind,..." lists: segv (a write through a
// null pointer), fpe (a division by zero), abort, throw (an exception nobody
// catches), thread (a bad write on a worker thread), dialog (a bad write from a
// timer while a progress window and a question on it are open, the
// interface parented to the progress window), writer (a bad write
// while an output file, named by the argument "file=PATH", is open). F1 shows a box
// saying the window still works.
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/progress_box.h"
#include "app/startup.h"
#include "app/ui_interface.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/ofilebuf.h"
#include "foundation/preferences.h"

namespace {

std::vector<std::string> crashes;
size_t nextCrash = 0;
std::string writerPath;

// Real faults, which the sanitizers must not turn into reports of their own.
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) void divideByZero() {
#if defined(__x86_64__) || defined(__i386__)
  // Both read at run time, or the compiler turns the division into a comparison.
  volatile int one = 1;
  volatile int zero = 0;
  volatile int quotient = one / zero;
  (void)quotient;
#else
  // Other processors give a result instead of a trap.
  raise(SIGFPE);
#endif
}

gboolean crashFromTimer(gpointer) {
  writeThroughNull();
  return G_SOURCE_REMOVE;
}

void crashCommand(MainFrame& frame) {
  const std::string kind = nextCrash < crashes.size() ? crashes[nextCrash++] : "segv";
  *debugLog << "CrashProgram: " << kind << '\n';
  if (kind == "segv") {
    writeThroughNull();
  } else if (kind == "fpe") {
    divideByZero();
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "throw") {
    throw std::runtime_error("thrown on purpose");
  } else if (kind == "thread") {
    std::thread worker(writeThroughNull);
    worker.join();
  } else if (kind == "writer") {
    ofilebuf output;
    if (output.open(writerPath.c_str())) writeThroughNull();
  } else if (kind == "dialog") {
    gtk::ProgressBox progress(frame.window(), gtk::ProgressBox::kPulse, 0, 0, 300);
    // What the core raises meanwhile goes onto the progress window, as in a wizard.
    gtk::InterfaceParentScope scope(frame.ui(), progress.window());
    g_timeout_add(300, crashFromTimer, nullptr);
    gtk::messageBox(gtk::kQuestionBox, "Crash while this asks?", progress.window());
  }
}

// Through the interface the core uses: its parent must be the main window again.
void stillWorksCommand(MainFrame& frame) { frame.ui().inform(false, "The window still works.", false, nullptr); }

}  // namespace

int main(int argc, char** argv) {
  // The crashes that end it leave no core file in the test's folder.
  const struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  selectDebugStream(debugTargetFromArguments(argc, argv));
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "file=", 5) == 0) writerPath = argv[i] + 5;
    if (std::strncmp(argv[i], "crashes=", 8) != 0) continue;
    std::istringstream list(argv[i] + 8);
    for (std::string kind; std::getline(list, kind, ',');) crashes.push_back(kind);
  }
  Config configuration;
  if (!initializeProgram(configuration, argc, argv)) return -1;
  configuration.set("Program Name", "Quarvik", false);
  // An exception that leaves a command takes the crash road, as with the preference on.
  Preferences::instance().setStackTraceAtException(true);
  int exitCode;
  {
    MainFrame frame(configuration);
    frame.setCommandHandler(CommandId::kClone, crashCommand);
    frame.setCommandHandler(CommandId::kHelp, stillWorksCommand);
    exitCode = frame.run();
  }
  *debugLog << "CrashProgram: exit " << exitCode << '\n';
  return exitCode;
}
