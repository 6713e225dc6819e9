// GoogleTest's headers are not needed here; Xlib's macros stay in this file.
#include "support/gui/program_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace guitest {
namespace {

// Reads the UTF-8 title that modern toolkits set; a window without that property gives an empty
// string, which matches no ordinary title.
std::string windowTitle(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so 1024 reads at most 4096 bytes. Xlib reports Success for a
  // missing property too, leaving data null, so both are tested.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

// The viewable top-level windows with the title, newest first.
std::vector<Window> programWindows(const std::string& title) {
  Display* display = gdk_x11_get_default_xdisplay();
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  // XQueryTree lists children bottom to top, so counting down puts the topmost first. The test
  // comes before the decrement: a count of 3 visits 2, 1, 0 and a count of 0 visits nothing.
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        windowTitle(display, children[i]) == title) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

Window findProgramWindow(const std::string& title) {
  const std::vector<Window> windows = programWindows(title);
  return windows.empty() ? 0 : windows.front();
}

int countProgramWindows(const std::string& title) { return int(programWindows(title).size()); }

Window transientFor(Window window) {
  Window owner = 0;
  return XGetTransientForHint(gdk_x11_get_default_xdisplay(), window, &owner) ? owner : 0;
}

// Works with doubled values so that odd sizes need no rounding: a difference of 2 is one pixel. On
// a 1280 wide screen a 401 wide window at x 439 gives 878 + 401 - 1280 = -1 and passes; at x 441
// it gives 3 and fails.
bool centredOnScreen(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  int x, y;
  Window child;
  // The attributes give a position relative to the parent window, so the window's own origin is
  // translated to the root instead.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  return std::abs(2 * x + attributes.width - screenWidth) <= 2 && std::abs(2 * y + attributes.height - screenHeight) <= 2;
}

// Compares every second pixel of every second row with the top left one and stops at the first
// difference. A window filled with one colour counts as not drawn.
bool showsDrawing(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  XWindowAttributes attributes;
  // XGetImage on a window that is not viewable is an X error, so the map state is checked first.
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                            ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < attributes.height && !varied; y += 2) {
    for (int x = 0; x < attributes.width && !varied; x += 2) varied = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return varied;
}

void requestClose(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // That client decides what to do, so the window may well stay open.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The keysym is turned into a physical key, so its case is lost: "A" and "a" give the same
// keycode, and a capital needs ShiftMask in modifiers.
void pressKey(Window window, unsigned long keysym, unsigned modifiers) {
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
    event.xkey.keycode = XKeysymToKeycode(display, KeySym(keysym));
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  // No reply is awaited here, so without the flush the events could stay in Xlib's buffer while
  // the test waits for their effect.
  XFlush(display);
}

// SIGKILL cannot be caught, so the wait ends, and it leaves no zombie. Once exitStatus() has
// collected the program, pid_ is -1 and no reused process id can be hit.
ProgramProcess::~ProgramProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ProgramProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  // Everything the child needs is made before the fork: between fork and exec
  // only async-signal-safe calls are allowed.
  gchar** variables = g_get_environ();
  // Splits at the first "=", so "A=b=c" sets A to "b=c", replacing an inherited A. A text without
  // "=" is skipped.
  for (const std::string& text : environment) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    variables = g_environ_setenv(variables, text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(), TRUE);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The descriptor closes itself on exec, but its copy on 2 does not inherit that flag and stays
  // open as the program's standard error.
  const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    if (log >= 0) dup2(log, 2);
    execve(program.c_str(), argv.data(), variables);
    // _exit leaves out the exit handlers and buffered output the child inherited from the test
    // program. A program that cannot be executed thus shows up as exit status 127.
    _exit(127);
  }
  if (log >= 0) close(log);
  g_strfreev(variables);
}

// Does not block. The end is reported once: the call that collects it resets pid_, and later calls
// return -1, so the caller must keep the value. Exit code 3 gives 3; signal 11 gives 1011.
int ProgramProcess::exitStatus() {
  int status;
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::string ProgramProcess::log() const {
  std::ifstream in(logPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace guitest
