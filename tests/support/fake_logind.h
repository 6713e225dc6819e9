#pragma once
// Stands in for logind on a private bus: owns org.freedesktop.login1, records
// every Inhibit call and hands out the write end of a pipe for each lock, whose
// read end tells when the lock has been let go everywhere. Its calls are served
// by the main loop of the thread that made it.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

class FakeLogind {
 public:
  struct Call {
    std::string what, who, why, mode;
    int lock;  // the read end of the pipe handed out; -1 when refused
  };

  explicit FakeLogind(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) fail(error);
    info_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
        "<signal name='PrepareForShutdown'><arg type='b'/></signal>"
        "</interface></node>",
        &error);
    if (!info_) fail(error);
    static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", info_->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    if (!registration_) fail(error);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (!reply) fail(error);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1) throw std::runtime_error("the fake logind does not own its name");
  }

  ~FakeLogind() {
    for (const Call& call : calls_) {
      if (call.lock >= 0) close(call.lock);
    }
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (info_) g_dbus_node_info_unref(info_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  // Answers the following calls with "access denied".
  void refuse() { refusing_ = true; }
  void emitPrepareForShutdown(bool starting) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForShutdown", g_variant_new("(b)", starting ? TRUE : FALSE), nullptr);
  }

  // True once every copy of the lock's write end is closed (end of file on the pipe).
  static bool released(int lock) {
    pollfd ready = {lock, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    char c;
    return read(lock, &c, 1) == 0;
  }

 private:
  [[noreturn]] static void fail(GError* error) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("fake logind: " + message);
  }

  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    FakeLogind* fake = static_cast<FakeLogind*>(self);
    const gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    Call call = {what, who, why, mode, -1};
    int ends[2];
    if (fake->refusing_ || !g_unix_open_pipe(ends, FD_CLOEXEC, nullptr)) {
      fake->calls_.push_back(call);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Permission denied");
      return;
    }
    call.lock = ends[0];
    fake->calls_.push_back(call);
    GUnixFDList* descriptors = g_unix_fd_list_new();
    g_unix_fd_list_append(descriptors, ends[1], nullptr);  // a copy goes with the answer
    close(ends[1]);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), descriptors);
    g_object_unref(descriptors);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  bool refusing_ = false;
  std::vector<Call> calls_;
};
