#pragma once
// The raw signal layer of crash recovery. A fault on the GUI thread (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) or a crash reported through crashJump()
// formats the stack's return addresses into a static buffer, writes them to
// the log descriptor and jumps back to the resume point the GUI thread set
// with sigsetjmp(crashResumePoint(), 1). Nothing else happens inside the
// handler: no allocation, no locks, no GTK. A fault on any other thread takes
// the signal's default action. More than three crashes within ten seconds end
// the program with a log line.
#include <csetjmp>
#include <cstdint>

namespace platform {

// The one resume point; the GUI thread sets it before arming.
sigjmp_buf& crashResumePoint();

// Installs the handlers for the calling (GUI) thread, on an alternate stack of
// its own. `logFd` receives each crash's line (-1: none; the normal path logs
// it after the jump). backtrace() is called once here, so that the handler
// never loads anything.
void armCrashSignals(int logFd);
// Puts back the handlers and the alternate stack found when arming.
void disarmCrashSignals();
bool crashSignalsArmed();

// A crash found outside a signal handler (std::terminate): recorded, logged and
// counted as a signal is, then the jump. Returns only when not armed or when
// called on another thread than the armed one.
void crashJump();

// Ends the program as a crash would have without recovery (SIGABRT with its
// default action).
[[noreturn]] void endAfterCrash();

// What the last crash left for the normal path.
struct CrashRecord {
  int signal;               // 0 for crashJump()
  const char* trace;        // "0x… 0x…", up to 17 return addresses
  uintptr_t stackPointer;   // where the abandoned stack ended, 0 when unknown
};
CrashRecord lastCrash();

}  // namespace platform
