// The program as it was built, lib/ and configuration beside it, started on the
// test's X server and driven from outside, as a window manager and a user would.
// GoogleTest first: Xlib defines macros (None, Status, Bool) its templates would trip over.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>

#include <string>

#include "support/gui/driver.h"
#include "support/gui/program_window.h"

namespace {

using guitest::findProgramWindow;
using guitest::GuiDriver;
using guitest::pressKey;
using guitest::requestClose;

class ProgramSmoke : public ::testing::Test {
 protected:
  void start() { program.start(QUARVIK_PROGRAM, {"dbg=stderr"}); }
  int exitStatus() { return program.exitStatus(); }
  std::string log() const { return program.log(); }

  guitest::ProgramProcess program;
  int exitCode = -1;
};

TEST_F(ProgramSmoke, ShowsItsWindowAndQuitsWhenTheQuestionIsAnswered) {
  start();
  GuiDriver driver;
  driver.step("the main window", [&] { return findProgramWindow("Quarvik") != 0; });
  // The wizard opens by itself at the start; closing it leaves the main window.
  driver.step("close the wizard", [&] {
    const Window wizard = findProgramWindow("Select Source");
    if (!wizard) return false;
    requestClose(wizard);
    return true;
  });
  driver.step("close it", [&] {
    if (findProgramWindow("Select Source")) return false;
    requestClose(findProgramWindow("Quarvik"));
    return true;
  });
  driver.step("the question, Yes", [&] {
    const Window question = findProgramWindow("Question");
    if (!question) return false;
    pressKey(question, XK_y, Mod1Mask);
    return true;
  });
  driver.step("the program ends", [&] { return (exitCode = exitStatus()) != -1; });
  driver.runSteps();
  EXPECT_EQ(exitCode, 0);
  const std::string text = log();
  EXPECT_EQ(text.rfind("Quarvik (revision v110714)\n", 0), 0u) << text;
  EXPECT_NE(text.find("Main(25): exit 0\n"), std::string::npos) << text;
}

TEST_F(ProgramSmoke, SigtermMakesItLeaveCleanly) {
  start();
  GuiDriver driver;
  driver.step("the main window", [&] { return findProgramWindow("Quarvik") != 0; });
  driver.step("SIGTERM", [&] { return kill(program.pid(), SIGTERM) == 0; });
  driver.step("the program ends", [&] { return (exitCode = exitStatus()) != -1; });
  driver.runSteps();
  EXPECT_EQ(exitCode, 0);
  // Lines of work still finishing (the shutdown guard's bus answer) may come between.
  const std::string text = log();
  const size_t terminated = text.find("MainFrame(262): terminated\n");
  EXPECT_NE(terminated, std::string::npos) << text;
  const std::string last = "Main(25): exit 0\n";
  EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0 &&
              text.rfind(last) > terminated)
      << text;
  // SIGTERM asks the program to leave; it is no crash.
  EXPECT_EQ(text.find("Crash("), std::string::npos) << text;
}

}  // namespace
