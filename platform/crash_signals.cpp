#include "platform/crash_signals.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 17;
// Room for the frames of the handler itself, which are not part of the crash.
constexpr int kOwnFrames = 8;
// Room for the unwinder and, in sanitizer builds, for their larger frames.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kCrashLimit = 3;
constexpr int64_t kCrashWindowNs = 10LL * 1000 * 1000 * 1000;

sigjmp_buf resumePoint;
volatile sig_atomic_t armed = 0;
pthread_t guiThread;
int logDescriptor = -1;
struct sigaction previousActions[kSignalCount];
stack_t previousStack;
char* altStack = nullptr;

char traceText[kMaxFrames * 20 + 1];
volatile sig_atomic_t crashSignal = 0;
uintptr_t crashStackPointer = 0;
int64_t crashTimes[kCrashLimit + 1];
int crashCount = 0;

void writeText(int fd, const char* text) {
  size_t length = std::strlen(text);
  while (fd >= 0 && length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= size_t(written);
  }
}

// "0x" and the value in lower-case hexadecimal, without leading zeros.
char* appendHex(char* out, uintptr_t value) {
  *out++ = '0';
  *out++ = 'x';
  char digits[sizeof value * 2];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* appendDecimal(char* out, int value) {
  char digits[12];
  int count = 0;
  unsigned rest = value < 0 ? 0u : unsigned(value);
  do {
    digits[count++] = char('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The trace starts at the faulting instruction when it is known (the unwinder
// reports it as the frame below the signal's), else below the handler's own two
// frames (this one and crashed()).
__attribute__((noinline)) void formatTrace(uintptr_t faultAddress) {
  void* frames[kMaxFrames + kOwnFrames];
  const int count = backtrace(frames, kMaxFrames + kOwnFrames);
  int first = count > 2 ? 2 : count;
  for (int i = 0; faultAddress != 0 && i < count; ++i) {
    if (reinterpret_cast<uintptr_t>(frames[i]) == faultAddress) {
      first = i;
      break;
    }
  }
  const int last = first + kMaxFrames < count ? first + kMaxFrames : count;
  char* out = traceText;
  for (int i = first; i < last; ++i) {
    if (out != traceText) *out++ = ' ';
    out = appendHex(out, reinterpret_cast<uintptr_t>(frames[i]));
  }
  *out = '\0';
}

void logCrash(int signal) {
  char line[64 + sizeof traceText];
  char* out = line;
  const char* head = "Crash(1): signal ";
  std::memcpy(out, head, std::strlen(head));
  out = appendDecimal(out + std::strlen(head), signal);
  const char* middle = ", Stack trace: ";
  std::memcpy(out, middle, std::strlen(middle));
  out += std::strlen(middle);
  const size_t traceLength = std::strlen(traceText);
  std::memcpy(out, traceText, traceLength);
  out += traceLength;
  *out++ = '\n';
  *out = '\0';
  writeText(logDescriptor, line);
}

int64_t monotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// True when this crash is the fourth within the window.
bool tooManyCrashes() {
  const int64_t now = monotonicNs();
  if (crashCount == kCrashLimit + 1) {
    for (int i = 1; i <= kCrashLimit; ++i) crashTimes[i - 1] = crashTimes[i];
    --crashCount;
  }
  crashTimes[crashCount++] = now;
  return crashCount == kCrashLimit + 1 && now - crashTimes[0] <= kCrashWindowNs;
}

void restoreDefault(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// The end of the program: the signal's default action (SIGABRT for crashJump).
[[noreturn]] void endBySignal(int deadly) {
  restoreDefault(deadly);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, deadly);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(deadly);
  _exit(128 + deadly);
}

[[noreturn]] void endProgram(int signal) {
  const int fd = logDescriptor >= 0 ? logDescriptor : STDERR_FILENO;
  writeText(fd, "Crash(2): more than 3 crashes within 10 seconds, the program ends\n");
  endBySignal(signal != 0 ? signal : SIGABRT);
}

// The record, the log line and the jump; on the GUI thread only.
__attribute__((noinline)) void crashed(int signal, uintptr_t stackPointer, uintptr_t faultAddress) {
  formatTrace(faultAddress);
  crashSignal = signal;
  crashStackPointer = stackPointer;
  logCrash(signal);
  if (tooManyCrashes()) endProgram(signal);
  siglongjmp(resumePoint, 1);
}

uintptr_t stackPointerOf(void* context) {
#if defined(__x86_64__)
  return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.sp);
#else
  (void)context;
  return 0;
#endif
}

uintptr_t instructionOf(void* context) {
#if defined(__x86_64__)
  return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

void onCrashSignal(int signal, siginfo_t*, void* context) {
  if (!armed || !pthread_equal(pthread_self(), guiThread)) {
    // Not ours to resume (a worker thread has no place to go back to): the
    // default action, as soon as this handler returns and the signal is unblocked.
    restoreDefault(signal);
    raise(signal);
    return;
  }
  crashed(signal, stackPointerOf(context), instructionOf(context));
}

}  // namespace

sigjmp_buf& crashResumePoint() { return resumePoint; }

void armCrashSignals(int logFd) {
  if (armed) disarmCrashSignals();
  // Loads the unwinder now: the first backtrace() may allocate and open libraries.
  void* warmUp[2];
  backtrace(warmUp, 2);
  if (!altStack) altStack = static_cast<char*>(std::malloc(kAltStackSize));
  stack_t stack;
  stack.ss_sp = altStack;
  stack.ss_size = kAltStackSize;
  stack.ss_flags = 0;
  if (altStack) sigaltstack(&stack, &previousStack);
  logDescriptor = logFd;
  guiThread = pthread_self();
  crashCount = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previousActions[i]);
  armed = 1;
}

void disarmCrashSignals() {
  if (!armed) return;
  armed = 0;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previousActions[i], nullptr);
  if (altStack) sigaltstack(&previousStack, nullptr);
}

bool crashSignalsArmed() { return armed != 0; }

void crashJump() {
  if (!armed || !pthread_equal(pthread_self(), guiThread)) return;
  crashed(0, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), 0);
}

void endAfterCrash() {
  disarmCrashSignals();
  endBySignal(SIGABRT);
}

CrashRecord lastCrash() { return CrashRecord{crashSignal, traceText, crashStackPointer}; }

}  // namespace platform
