#pragma once
// A program started in a process of its own on the test's X server, driven
// from outside as a window manager and a user would: its windows are found by
// title through Xlib, keys are sent to them, and its exit status and standard
// error (its debug log with dbg=stderr) are read back.
#include <sys/types.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace guitest {

// A viewable top-level window of another client with that title, or 0.
Window findProgramWindow(const std::string& title);
// How many viewable top-level windows of other clients have that title.
int countProgramWindows(const std::string& title);
// The window the window is transient for, 0 when none.
Window transientFor(Window window);
// Whether the window's middle is the screen's middle (to a pixel).
bool centredOnScreen(Window window);
// Whether the window shows a drawing yet: more than one colour on the screen
// where it is (another client draws when it gets to it).
bool showsDrawing(Window window);
// What a window manager sends when the window's close button is pressed.
void requestClose(Window window);
// A key press and release sent to the window (with X modifier bits such as Mod1Mask).
void pressKey(Window window, unsigned long keysym, unsigned modifiers);

class ProgramProcess {
 public:
  ProgramProcess() = default;
  ~ProgramProcess();  // kills a program still running
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts the program with the arguments, standard error into a file of its
  // own; extra "NAME=value" texts are added to its environment.
  void start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {});
  // The exit code once the program has ended, 1000 + the signal when a signal
  // ended it; -1 while it runs.
  int exitStatus();
  // Everything it wrote to standard error so far.
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir folder_;
  std::string logPath_ = folder_.file("stderr.log");
  pid_t pid_ = -1;
};

}  // namespace guitest
