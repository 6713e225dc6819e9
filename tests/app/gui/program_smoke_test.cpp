// The program as it was built, lib/ and configuration beside it, started on the
// test's X server and driven from outside, as a window manager and a user would.
// GoogleTest first: Xlib defines macros (None, Status, Bool) its templates would trip over.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/gui/driver.h"
#include "support/temp_dir.h"

namespace {

using guitest::GuiDriver;

std::string windowTitle(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

// A viewable top-level window of another client with that title, or 0.
Window findProgramWindow(const std::string& title) {
  Display* display = gdk_x11_get_default_xdisplay();
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        windowTitle(display, children[i]) == title) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

// What a window manager sends when the window's close button is pressed.
void requestClose(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

void pressKey(Window window, KeySym key, unsigned modifiers) {
  Display* display = gdk_x11_get_default_xdisplay();
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.state = modifiers;
    event.xkey.keycode = XKeysymToKeycode(display, key);
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display);
}

class ProgramSmoke : public ::testing::Test {
 protected:
  void start() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) dup2(log, 2);
      execl(QUARVIK_PROGRAM, QUARVIK_PROGRAM, "dbg=stderr", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // The exit status once the program has ended; -1 while it runs.
  int exitStatus() {
    int status;
    if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  std::string log() const {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  TempDir folder;
  std::string logPath = folder.file("stderr.log");
  pid_t pid = -1;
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
  driver.step("SIGTERM", [&] { return kill(pid, SIGTERM) == 0; });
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
}

}  // namespace
