#pragma once
// A message bus of the test's own (dbus-daemon with the session bus's rules),
// so that code which talks to the system bus can be pointed at it through
// $DBUS_SYSTEM_BUS_ADDRESS. The daemon ends with the object.
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class PrivateBus {
 public:
  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
    int output = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                  &pid_, nullptr, &output, nullptr, &error)) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start dbus-daemon: " + message);
    }
    // The daemon prints its address once it listens; a bounded wait for it.
    char c;
    while (address_.empty() || address_.back() != '\n') {
      pollfd ready = {output, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0 || read(output, &c, 1) != 1) break;
      address_ += c;
    }
    close(output);
    if (address_.empty() || address_.back() != '\n') {
      stop();
      throw std::runtime_error("dbus-daemon printed no address");
    }
    address_.pop_back();
  }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

  GPid pid_ = 0;
  std::string address_;
};
