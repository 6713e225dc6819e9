/*
 * Runs a private X server as a child process and points DISPLAY at it. start() lets Xvfb choose a
 * free display and waits for the number on a pipe, so it must succeed before GTK opens a display.
 * stop() ends and collects the server; a repeated call does nothing, so the destructor may follow
 * an explicit stop.
 */
#include "support/gui/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace guitest {
namespace {

// Limits each wait for a byte, not the whole start.
constexpr int kStartTimeoutMs = 20000;

}  // namespace

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "cannot make a pipe";
    return false;
  }
  const pid_t testProgram = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    error = "cannot fork";
    return false;
  }
  if (pid_ == 0) {
    close(fds[0]);
    // A test program that crashes or is killed must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the prctl took effect, no signal would come; a changed parent id
    // reveals that.
    if (getppid() != testProgram) _exit(1);
    // The server's own messages (keymap warnings) would only clutter the test output.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    const std::string fd = std::to_string(fds[1]);
    // $QUARVIK_SCREEN_SIZE ("800x600") shows the windows as a small screen would.
    const char* size = getenv("QUARVIK_SCREEN_SIZE");
    const std::string screen = std::string(size && *size ? size : "1280x1024") + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // While this copy of the write end stayed open, a dying Xvfb would cause no end of file and the
  // read would wait out the timeout.
  close(fds[1]);
  std::string number;
  pollfd reader{fds[0], POLLIN, 0};
  for (;;) {
    const int ready = poll(&reader, 1, kStartTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c;
    const ssize_t count = read(fds[0], &c, 1);
    if (count < 0 && errno == EINTR) continue;
    // The newline ends the number: "99\n" leaves "99" and DISPLAY becomes ":99".
    if (count <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not start (is it installed? scripts/install-deps installs it)";
    stop();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace guitest
