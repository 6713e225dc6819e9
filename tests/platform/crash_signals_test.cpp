#include "platform/crash_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <csetjmp>
#include <cstring>
#include <regex>
#include <string>

namespace {

// The previous action of the signal, to compare with what disarming puts back.
void (*actionOf(int signal))(int) {
  struct sigaction current;
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

// Each signal raised on the armed thread comes back to the resume point with its
// number and the return addresses; disarming puts back the actions found.
TEST(CrashSignals, EachCrashSignalResumesWithItsTrace) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
  const std::regex trace("0x[0-9a-f]+( 0x[0-9a-f]+){0,16}");
  for (const int raised : signals) {
    // Fewer than four crashes per arming: the fourth within ten seconds ends the program.
    volatile bool resumed = false;
    // The default action, or a sanitizer's handler.
    void (*const before)(int) = actionOf(raised);
    if (sigsetjmp(platform::crashResumePoint(), 1) == 0) {
      platform::armCrashSignals(-1);
      raise(raised);
    } else {
      resumed = true;
    }
    platform::disarmCrashSignals();
    EXPECT_TRUE(resumed) << strsignal(raised);
    const platform::CrashRecord crash = platform::lastCrash();
    EXPECT_EQ(crash.signal, raised);
    EXPECT_TRUE(std::regex_match(crash.trace, trace)) << crash.trace;
    EXPECT_NE(crash.stackPointer, 0u);
    EXPECT_EQ(actionOf(raised), before) << strsignal(raised);
    // The jump restored the signal mask of the resume point: the signal is not blocked.
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, raised)) << strsignal(raised);
  }
}

TEST(CrashSignals, AJumpFromACrashOutsideASignalHasNoSignal) {
  volatile bool resumed = false;
  if (sigsetjmp(platform::crashResumePoint(), 1) == 0) {
    platform::armCrashSignals(-1);
    platform::crashJump();
  } else {
    resumed = true;
  }
  platform::disarmCrashSignals();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(platform::lastCrash().signal, 0);
  // Not armed, it returns and changes nothing.
  platform::crashJump();
  EXPECT_FALSE(platform::crashSignalsArmed());
}

}  // namespace
