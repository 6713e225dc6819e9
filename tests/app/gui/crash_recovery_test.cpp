// Commands that crash, in the main window of a program of its own (the jump
// back into its main loop must not cross the test framework): each crash gives
// one "Stack trace:" box, and the window then works on.
// GoogleTest first: Xlib defines macros (None, Status, Bool) its templates would trip over.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/gui/driver.h"
#include "support/gui/program_window.h"
#include "support/temp_dir.h"

namespace {

using guitest::countProgramWindows;
using guitest::findProgramWindow;
using guitest::GuiDriver;
using guitest::pressKey;
using guitest::requestClose;

// The sanitizers leave these signals to the program. Leaks are not looked for:
// what the abandoned frames held is never freed, by design.
std::vector<std::string> programEnvironment() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited && *inherited ? std::string(inherited) + ":" : "";
  options += "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
  return {"ASAN_OPTIONS=" + options};
}

// The crash lines of the log: signal number and up to 17 return addresses.
std::vector<std::string> crashLines(const std::string& log) {
  static const std::regex line("Crash\\(1\\): signal ([0-9]+), Stack trace: 0x[0-9a-f]+( 0x[0-9a-f]+){0,16}\n");
  std::vector<std::string> signals;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) signals.push_back((*it)[1]);
  return signals;
}

class CrashRecovery : public ::testing::Test {
 protected:
  void start(const std::string& crashes) {
    program.start(CRASH_PROGRAM, {"dbg=stderr", "crashes=" + crashes, "file=" + output.file("report.txt")},
                  programEnvironment());
  }
  Window mainWindow() { return findProgramWindow("Quarvik"); }

  // Clone crashes; one box shows the crash, nothing the command had open stays,
  // and the box is closed.
  void crash(GuiDriver& driver, size_t crashesBefore) {
    driver.step("crash", [this, crashesBefore] {
      if (!mainWindow() || findProgramWindow("Error") || crashLines(program.log()).size() != crashesBefore) {
        return false;
      }
      pressKey(mainWindow(), XK_c, Mod1Mask);
      return true;
    });
    // Centred on the screen, whatever window the crash left it.
    driver.step("stack-trace box", [this, crashesBefore] {
      if (crashLines(program.log()).size() != crashesBefore + 1 || !findProgramWindow("Error") ||
          !guitest::centredOnScreen(findProgramWindow("Error"))) {
        return false;
      }
      EXPECT_EQ(countProgramWindows("Error"), 1);
      EXPECT_EQ(countProgramWindows("Question"), 0);
      EXPECT_EQ(countProgramWindows("Please Wait"), 0);
      return true;
    });
    closeBox(driver);
  }
  // A step of its own, so that the box has been drawn when the screen is saved.
  void closeBox(GuiDriver& driver) {
    driver.step("close the box", [&driver] {
      if (!guitest::showsDrawing(findProgramWindow("Error"))) return false;
      // After the screen is saved.
      driver.act([] { requestClose(findProgramWindow("Error")); });
      return true;
    });
  }
  // The next command runs (no grab is left to swallow its key), then Quit leaves with 0.
  void worksAndQuits(GuiDriver& driver) {
    driver.step("F1 still works", [this] {
      if (findProgramWindow("Error") || !mainWindow()) return false;
      pressKey(mainWindow(), XK_F1, 0);
      return true;
    });
    driver.step("its box", [this] {
      if (!findProgramWindow("Information")) return false;
      EXPECT_EQ(guitest::transientFor(findProgramWindow("Information")), mainWindow());
      requestClose(findProgramWindow("Information"));
      return true;
    });
    driver.step("quit", [this] {
      if (findProgramWindow("Information")) return false;
      requestClose(mainWindow());
      return true;
    });
    driver.step("Yes", [] {
      if (!findProgramWindow("Question")) return false;
      pressKey(findProgramWindow("Question"), XK_y, Mod1Mask);
      return true;
    });
    driver.step("the program ends", [this] { return (exitCode = program.exitStatus()) != -1; });
  }

  TempDir output;
  guitest::ProgramProcess program;
  int exitCode = -1;
};

struct CrashCase {
  const char* kind;
  const char* signal;  // as the log names it; 0 for std::terminate
};

// The case's name in the test's listing, in place of its bytes.
void PrintTo(const CrashCase& entry, std::ostream* out) { *out << entry.kind; }

class EachCrash : public CrashRecovery, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(EachCrash, GivesOneStackTraceBoxAndTheWindowWorksOn) {
  start(GetParam().kind);
  GuiDriver driver;
  crash(driver, 0);
  worksAndQuits(driver);
  driver.runSteps();
  EXPECT_EQ(exitCode, 0) << program.log();
  EXPECT_EQ(crashLines(program.log()), std::vector<std::string>{GetParam().signal}) << program.log();
  EXPECT_NE(program.log().find("CrashProgram: exit 0\n"), std::string::npos) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachCrash,
                         ::testing::Values(CrashCase{"segv", "11"}, CrashCase{"fpe", "8"}, CrashCase{"abort", "6"},
                                           CrashCase{"throw", "0"}),
                         [](const ::testing::TestParamInfo<CrashCase>& entry) { return std::string(entry.param.kind); });

TEST_F(CrashRecovery, TwoCrashesInARow) {
  start("segv,abort");
  GuiDriver driver;
  crash(driver, 0);
  crash(driver, 1);
  worksAndQuits(driver);
  driver.runSteps();
  EXPECT_EQ(exitCode, 0) << program.log();
  EXPECT_EQ(crashLines(program.log()), (std::vector<std::string>{"11", "6"})) << program.log();
}

TEST_F(CrashRecovery, ACrashWhileADialogIsOpenClosesItAndLeavesNoGrab) {
  start("dialog");
  GuiDriver driver;
  driver.step("open the dialogs", [this] {
    if (!mainWindow()) return false;
    pressKey(mainWindow(), XK_c, Mod1Mask);
    return true;
  });
  driver.step("they are up", [] { return findProgramWindow("Question") && findProgramWindow("Please Wait"); });
  // The timer's crash comes while the question waits for its answer.
  driver.step("stack-trace box", [this] {
    if (crashLines(program.log()).size() != 1 || !findProgramWindow("Error")) return false;
    EXPECT_EQ(countProgramWindows("Error"), 1);
    EXPECT_EQ(countProgramWindows("Question"), 0);
    EXPECT_EQ(countProgramWindows("Please Wait"), 0);
    return true;
  });
  closeBox(driver);
  worksAndQuits(driver);
  driver.runSteps();
  EXPECT_EQ(exitCode, 0) << program.log();
}

// Its writer's destructor never runs: the file stays incomplete, and the log says which.
TEST_F(CrashRecovery, TheLogNamesTheFileACrashLeftOpen) {
  start("writer");
  GuiDriver driver;
  crash(driver, 0);
  worksAndQuits(driver);
  driver.runSteps();
  EXPECT_EQ(exitCode, 0) << program.log();
  EXPECT_NE(program.log().find("Crash(3): left open, not completed: " + output.file("report.txt") + "\n"),
            std::string::npos)
      << program.log();
}

TEST_F(CrashRecovery, AFourthCrashWithinTenSecondsEndsTheProgram) {
  start("segv,fpe,abort,segv");
  GuiDriver driver;
  for (size_t done = 0; done < 3; ++done) crash(driver, done);
  driver.step("the fourth", [this] {
    if (!mainWindow() || findProgramWindow("Error") || crashLines(program.log()).size() != 3) return false;
    pressKey(mainWindow(), XK_c, Mod1Mask);
    return true;
  });
  driver.step("the program ends", [this] { return (exitCode = program.exitStatus()) != -1; });
  driver.runSteps();
  EXPECT_EQ(exitCode, 1000 + SIGSEGV) << program.log();
  EXPECT_NE(program.log().find("Crash(2): more than 3 crashes within 10 seconds, the program ends\n"),
            std::string::npos)
      << program.log();
}

TEST_F(CrashRecovery, AFaultOnAWorkerThreadIsNotResumed) {
  start("thread");
  GuiDriver driver;
  driver.step("crash a worker", [this] {
    if (!mainWindow()) return false;
    pressKey(mainWindow(), XK_c, Mod1Mask);
    return true;
  });
  driver.step("the program ends", [this] { return (exitCode = program.exitStatus()) != -1; });
  driver.runSteps();
  EXPECT_EQ(exitCode, 1000 + SIGSEGV) << program.log();
  EXPECT_TRUE(crashLines(program.log()).empty()) << program.log();
}

}  // namespace
