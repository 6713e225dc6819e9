#include "app/crash_recovery.h"

#include <alloca.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "app/markup.h"
#include "app/message_box.h"
#include "app/progress_box.h"
#include "foundation/debug_log.h"
#include "foundation/ofilebuf.h"
#include "platform/crash_signals.h"

namespace gtk {
namespace {

// Room below the abandoned frames when their end is not known, what is kept
// free below the resumed work, and what is kept of the stack for the work.
constexpr size_t kUnknownDepth = 512 * 1024;
constexpr size_t kResumeRoom = 16 * 1024;
constexpr size_t kMargin = 64 * 1024;
constexpr size_t kReserve = 2 * 1024 * 1024;
constexpr size_t kDefaultStack = 8 * 1024 * 1024;

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate() {
  platform::crashJump();
  // Not the armed GUI thread: the end it would have had.
  if (previousTerminate) previousTerminate();
  std::abort();
}

void closeMenusOf(GtkWidget* popup) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(popup));
  if (child && GTK_IS_MENU_SHELL(child)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
}

void closeNow(GtkWindow* keep) {
  ProgressBox::abandonAll();
  GList* windows = gtk_window_list_toplevels();
  // Destroying one window may destroy others (those destroyed with their parent).
  for (GList* item = windows; item; item = item->next) g_object_ref(item->data);
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (window == GTK_WIDGET(keep) || !gtk_widget_get_visible(window)) continue;
    if (gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP) {
      closeMenusOf(window);
    } else {
      gtk_widget_destroy(window);
    }
  }
  for (GList* item = windows; item; item = item->next) g_object_unref(item->data);
  g_list_free(windows);
  while (GtkWidget* grabbed = gtk_grab_get_current()) gtk_grab_remove(grabbed);
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    gdk_display_pointer_ungrab(display, GDK_CURRENT_TIME);
    gdk_display_keyboard_ungrab(display, GDK_CURRENT_TIME);
  }
  for (const std::string& path : ofilebuf::forgetOpenFiles()) {
    *debugLog << "Crash(3): left open, not completed: " << path << '\n';
  }
}

// The frames below the resume point stay untouched while the work runs below them.
// Nothing is written there: it may hold what the abandoned frames left.
__attribute__((noinline)) void runBelow(size_t depth, void (*work)(void*), void* data) {
  void* pad = alloca(depth);
  asm volatile("" : : "r"(pad) : "memory");
  work(data);
}

size_t stackLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kDefaultStack;
  return size_t(limit.rlim_cur);
}

}  // namespace

CrashGuard::~CrashGuard() {
  if (!platform::crashSignalsArmed()) return;
  platform::disarmCrashSignals();
  std::set_terminate(previousTerminate);
}

void CrashGuard::arm() {
  debugLog->flush();
  previousTerminate = std::set_terminate(onTerminate);
  platform::armCrashSignals(debugLogDescriptor());
}

void runBelowResumeRoom(void (*work)(void* data), void* data) { runBelow(kResumeRoom, work, data); }

void resumeBelowAbandonedFrames(void (*work)(void* data), void* data) {
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t end = platform::lastCrash().stackPointer;
  const size_t depth = (end != 0 && end < here ? size_t(here - end) : kUnknownDepth) + kMargin;
  const size_t limit = stackLimit();
  if (limit < kReserve || depth > limit - kReserve) {
    *debugLog << "Crash(4): no room left on the stack to go on, the program ends" << '\n';
    debugLog->flush();
    platform::endAfterCrash();
  }
  runBelow(depth, work, data);
}

void closeWhatTheCrashLeft(GtkWindow* keep) { closeNow(keep); }

void showCrashBox() {
  const platform::CrashRecord crash = platform::lastCrash();
  const std::string text = std::string("Stack trace: ") + crash.trace;
  // The handler could only write it where a descriptor takes it.
  if (debugLogDescriptor() < 0) *debugLog << "Crash(1): signal " << crash.signal << ", " << text << '\n';
  messageBox(kErrorBox, markupEscape(text), nullptr);
}

}  // namespace gtk
