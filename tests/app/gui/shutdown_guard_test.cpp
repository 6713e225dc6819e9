/*
 * Runs ShutdownGuard against a fake logind on a private bus, and checks which locks it takes, how
 * long it holds them and what it does without a usable bus. The guard gets its locks some time
 * after it is built, so the tests wait for them in driver steps before they look at the recorded
 * calls. The last test does the same from outside, with the built program as a child process that
 * is ended by SIGTERM.
 */
#include "app/shutdown_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <string>

#include "support/fake_logind.h"
#include "support/gui/driver.h"
#include "support/gui/program_window.h"
#include "support/gui/widgets.h"
#include "support/log_capture.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;
using guitest::ProgramProcess;

const char* const kNotice = "%1 is currently running.\nPlease quit %1 before Shutdown, Restart or Log Off.";

// Replaces "%1" until none is left, so both places in kNotice get the name. Each search starts
// again from the beginning, so the name itself must not contain "%1".
std::string notice(const std::string& name) {
  std::string text = kNotice;
  for (size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, name);
  return text;
}

// A set drops repeated modes and their order, so a test that cares how many locks were taken has
// to count the calls as well.
std::set<std::string> modes(const FakeLogind& logind) {
  std::set<std::string> result;
  for (const FakeLogind::Call& call : logind.calls()) result.insert(call.mode);
  return result;
}

// The order of the members matters: the bus comes first because the other two take its address as
// they are built. The environment variable is in place before a test body builds its guard, which
// therefore finds the private bus and not the real system bus.
class ShutdownGuardTest : public ::testing::Test {
 protected:
  PrivateBus bus;
  ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str()};
  FakeLogind logind{bus.address()};
};

TEST_F(ShutdownGuardTest, HoldsABlockAndADelayLockUntilItGoes) {
  // Held by pointer so that a step can destroy the guard while the driver is still running.
  auto guard = std::make_unique<ShutdownGuard>("Quarvik");
  GuiDriver driver;
  driver.step("both locks taken", [&] { return guard->blocking() && guard->delaying(); });
  driver.step("held", [&] {
    EXPECT_EQ(modes(logind), (std::set<std::string>{"block", "delay"}));
    for (const FakeLogind::Call& call : logind.calls()) {
      EXPECT_EQ(call.what, "shutdown");
      EXPECT_EQ(call.who, "Quarvik");
      // The reason given to logind is the notice on a single line, with a space where kNotice has
      // its line break.
      EXPECT_EQ(call.why, "Quarvik is currently running. Please quit Quarvik before Shutdown, Restart or Log Off.");
      EXPECT_FALSE(FakeLogind::released(call.lock)) << call.mode;
    }
    guard.reset();
    return true;
  });
  driver.step("released when it goes", [&] {
    for (const FakeLogind::Call& call : logind.calls()) {
      // The release reaches the fake with some delay, so this step is tried again until both locks
      // are gone.
      if (!FakeLogind::released(call.lock)) return false;
    }
    return true;
  });
  driver.runSteps();
  // Two calls with two different modes mean exactly one block lock and one delay lock.
  EXPECT_EQ(logind.calls().size(), 2u);
}

TEST_F(ShutdownGuardTest, PrepareForShutdownShowsTheNoticeWhichGoesByItselfAndLetsTheSystemGoOn) {
  // Markup characters, and long enough that the notice runs past any test screen
  // unless it wraps.
  const std::string name = "A<b> & \"c\" Recovery Workstation Professional Edition";
  auto guard = std::make_unique<ShutdownGuard>(name);
  int block = -1;
  int delay = -1;
  GuiDriver driver;
  driver.step("locks taken", [&] {
    if (!guard->blocking() || !guard->delaying()) return false;
    // The conditional picks the variable that is assigned, so the locks are told apart by mode and
    // not by the order in which they were asked for.
    for (const FakeLogind::Call& call : logind.calls()) (call.mode == "delay" ? delay : block) = call.lock;
    EXPECT_EQ(logind.calls().front().who, name);
    logind.emitPrepareForShutdown(true);
    return true;
  });
  driver.step("shutdown-notice", [&] {
    GtkWindow* shown = findWindow("Information");
    if (!shown) return false;
    // The name shows as it is written: escaped in the markup, not taken as markup.
    EXPECT_EQ(guitest::textOf(guitest::findByType(GTK_WIDGET(shown), GTK_TYPE_LABEL)), notice(name));
    GtkRequisition size;
    gtk_widget_size_request(GTK_WIDGET(shown), &size);
    EXPECT_LE(size.width, gdk_screen_get_width(gtk_window_get_screen(shown))) << "the notice fits the screen";
    EXPECT_FALSE(FakeLogind::released(delay)) << "the shutdown waits while the notice shows";
    return true;
  });
  // No step clicks the notice, so it can only pass once the notice has closed on its own.
  driver.step("the notice goes by itself", [&] { return findWindow("Information") == nullptr; });
  driver.step("the delay lock is let go, the block lock held", [&] {
    if (!FakeLogind::released(delay)) return false;
    EXPECT_FALSE(guard->delaying());
    EXPECT_FALSE(FakeLogind::released(block));
    // The shutdown is called off: the next one is waited for again.
    logind.emitPrepareForShutdown(false);
    return true;
  });
  // The three calls are the first block lock, the first delay lock and the delay lock taken anew
  // after the shutdown was called off.
  driver.step("a new delay lock", [&] { return logind.calls().size() == 3 && guard->delaying(); });
  driver.runSteps();
  EXPECT_EQ(logind.calls().back().mode, "delay");
  EXPECT_FALSE(FakeLogind::released(block));
}

TEST(ShutdownGuardWithoutLogind, ANoBusOrARefusalIsLoggedAndNothingWaitsForIt) {
  TempDir folder;
  struct Case {
    std::string address;  // empty: the private bus with a refusing logind
    const char* logged;
  };
  const Case cases[] = {
      {"unix:path=" + folder.file("missing-socket"), "ShutdownGuard: no system bus: "},
      {"", "ShutdownGuard: logind refused the block lock: Permission denied"},
  };
  for (const Case& c : cases) {
    // Declared ahead of the guard so that the bus and the fake outlive it; both stay null in the
    // case without a bus.
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeLogind> logind;
    if (c.address.empty()) {
      bus = std::make_unique<PrivateBus>();
      logind = std::make_unique<FakeLogind>(bus->address());
      // The refusal is set before the guard is built, so that its first request already meets it.
      logind->refuse();
    }
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", c.address.empty() ? bus->address().c_str() : c.address.c_str());
    // The capture has to start before the guard, or a message logged while the guard is built
    // would be missed.
    LogCapture log;
    ShutdownGuard guard("Quarvik");
    GuiDriver driver;
    driver.step("logged", [&] { return log.text().find(c.logged) != std::string::npos; });
    driver.runSteps();
    EXPECT_FALSE(guard.blocking());
    EXPECT_FALSE(guard.delaying());
    // Only the missing socket gives this reason, which the log has to name besides the fixed text
    // looked for above.
    if (!logind) {
      EXPECT_NE(log.text().find("No such file or directory"), std::string::npos) << log.text();
    }
  }
}

// The program as it was built holds the lock from its start until it has ended,
// and starts all the same without a bus.
TEST(ShutdownGuardInTheProgram, HoldsTheLockWhileItRunsAndStartsWithoutABus) {
  for (const bool withBus : {true, false}) {
    TempDir folder;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeLogind> logind;
    if (withBus) {
      bus = std::make_unique<PrivateBus>();
      logind = std::make_unique<FakeLogind>(bus->address());
    }
    const std::string address = withBus ? bus->address() : "unix:path=" + folder.file("missing-socket");
    ProgramProcess program;
    // The address goes into the child's environment only, so this process needs no ScopedEnv here.
    program.start(QUARVIK_PROGRAM, {"dbg=stderr"}, {"DBUS_SYSTEM_BUS_ADDRESS=" + address});
    auto log = [&] { return program.log(); };
    int status = -1;
    GuiDriver driver;
    driver.step("the guard is up", [&] {
      // Once this line is logged, the fake has at least one call recorded, which front() in the
      // next step relies on.
      if (withBus) return log().find("ShutdownGuard: block lock taken") != std::string::npos;
      return log().find("ShutdownGuard: no system bus: ") != std::string::npos;
    });
    driver.step("the wizard opens", [&] {
      // The wizard's first page looks for the drives; by then start-up has gone on.
      if (withBus) {
        EXPECT_EQ(logind->calls().front().who, "Quarvik");
        for (const FakeLogind::Call& call : logind->calls()) EXPECT_FALSE(FakeLogind::released(call.lock));
      }
      return kill(program.pid(), SIGTERM) == 0;
    });
    // The status reads -1 until the program has ended; the value that ends the wait is kept for
    // the check below.
    driver.step("the program ends", [&] { return (status = program.exitStatus()) != -1; });
    driver.runSteps();
    EXPECT_EQ(status, 0) << log();
    EXPECT_NE(log().find("Main(25): exit 0\n"), std::string::npos) << log();
    if (withBus) {
      // No waiting is needed here: when a process has ended, the system has closed every
      // descriptor it held.
      for (const FakeLogind::Call& call : logind->calls()) EXPECT_TRUE(FakeLogind::released(call.lock)) << call.mode;
    }
  }
}

}  // namespace
