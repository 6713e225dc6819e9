/*
 * Holds logind's "block" and "delay" shutdown locks as file descriptors and shows a notice when a
 * shutdown starts regardless. The constructor looks up the bus address and begins connecting; once
 * connected, the guard subscribes to PrepareForShutdown and then asks for both locks, whose
 * answers arrive in callbacks. Closing a descriptor is what releases its lock, the delay lock when
 * the last notice is gone and the block lock in the destructor. One cancellable ties the pending
 * calls to the guard's life: a callback that finds its call cancelled must leave the guard alone.
 */
#include "app/shutdown_guard.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>

#include "app/markup.h"
#include "app/shutdown_notice.h"
#include "foundation/debug_log.h"

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// A bus or a logind that does not answer must not keep the guard waiting for
// ever; the program runs on regardless.
constexpr guint kConnectTimeoutMs = 5000;
constexpr int kCallTimeoutMs = 5000;

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// logind's list shows one line per inhibitor.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// The signal subscription may deliver after the guard has gone; its callback
// finds the guard through this and sees null then.
struct ShutdownGuard::Handle {
  ShutdownGuard* guard;
};

ShutdownGuard::ShutdownGuard(const std::string& programName)
    : name_(gtk::validUtf8(programName)),
      why_(gtk::validUtf8(oneLine(gtk::shutdownNoticeText(programName)))),
      markup_(gtk::shutdownNoticeMarkup(programName)),
      cancellable_(g_cancellable_new()) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable_, &error);
  if (!address) {
    *debugLog << "ShutdownGuard: no system bus: " << error->message << '\n';
    g_error_free(error);
    return;
  }
  // A connection of our own, so that closing it when the guard goes does not
  // take a shared one from other parts of the process.
  g_dbus_connection_new_for_address(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_, onConnected, this);
  g_free(address);
  connectTimer_ = g_timeout_add(kConnectTimeoutMs, onConnectTimeout, this);
}

ShutdownGuard::~ShutdownGuard() {
  // Pending calls end with "cancelled" and no longer reach this object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (connectTimer_) g_source_remove(connectTimer_);
  // Cleared before unsubscribing, because the handle may be freed by that call and must not be
  // touched after it.
  if (handle_) handle_->guard = nullptr;
  if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  for (GtkWidget* notice : std::vector<GtkWidget*>(notices_)) {
    // Without this, destroying the notice would call noticeGone and change notices_ in the middle
    // of the teardown.
    g_signal_handlers_disconnect_by_func(notice, reinterpret_cast<gpointer>(onNoticeDestroyed), this);
    gtk_widget_destroy(notice);
  }
  releaseDelay();
  if (blockLock_ >= 0) close(blockLock_);
  if (connection_) {
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

void ShutdownGuard::onConnected(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (!connection) {
    // Cancelled means either that the guard is gone or that onConnectTimeout has already logged
    // the failure, so self is not touched.
    if (!cancelled(error)) {
      ShutdownGuard* guard = static_cast<ShutdownGuard*>(self);
      if (guard->connectTimer_) g_source_remove(guard->connectTimer_);
      guard->connectTimer_ = 0;
      *debugLog << "ShutdownGuard: no system bus: " << error->message << '\n';
    }
    g_error_free(error);
    return;
  }
  static_cast<ShutdownGuard*>(self)->connected(connection);
}

gboolean ShutdownGuard::onConnectTimeout(gpointer self) {
  ShutdownGuard* guard = static_cast<ShutdownGuard*>(self);
  // Returning G_SOURCE_REMOVE ends the source, so its id is cleared to keep the destructor from
  // removing it again. The cancellable stays cancelled, so this guard makes no second attempt.
  guard->connectTimer_ = 0;
  *debugLog << "ShutdownGuard: the system bus does not answer, going on without the guard" << '\n';
  g_cancellable_cancel(guard->cancellable_);
  return G_SOURCE_REMOVE;
}

void ShutdownGuard::connected(GDBusConnection* connection) {
  if (connectTimer_) g_source_remove(connectTimer_);
  connectTimer_ = 0;
  connection_ = connection;
  // The handle belongs to the subscription, whose free function deletes it; the guard only clears
  // the pointer inside.
  handle_ = new Handle{this};
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, kLogind, kManager, "PrepareForShutdown", kManagerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      onPrepareForShutdown, handle_, [](gpointer handle) { delete static_cast<Handle*>(handle); });
  requestLock("block");
  requestLock("delay");
}

void ShutdownGuard::requestLock(const char* mode) {
  const bool delay = g_strcmp0(mode, "delay") == 0;
  // Marked before the answer comes, so that a shutdown called off in the meantime does not ask for
  // a second delay lock.
  if (delay) delayRequested_ = true;
  // The four strings are what is inhibited, who asks, why, and the mode. The answer is an "h", an
  // index into the list of descriptors sent along with it. The choice of callback carries the
  // mode, since the user data is the guard.
  g_dbus_connection_call_with_unix_fd_list(
      connection_, kLogind, kManagerPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown", name_.c_str(), why_.c_str(), mode), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, cancellable_, delay ? onDelayTaken : onBlockTaken, this);
}

namespace {

enum class LockAnswer { kCancelled, kRefused, kTaken };

// The descriptor logind handed out for the lock. Looks at nothing but the
// call's result: a cancelled call belongs to a guard that may be gone.
LockAnswer takeDescriptor(const char* mode, GObject* source, GAsyncResult* result, int& descriptor) {
  descriptor = -1;
  GError* error = nullptr;
  GUnixFDList* descriptors = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &descriptors, result, &error);
  if (!reply) {
    const bool gone = cancelled(error);
    g_dbus_error_strip_remote_error(error);
    if (!gone) *debugLog << "ShutdownGuard: logind refused the " << mode << " lock: " << error->message << '\n';
    g_error_free(error);
    if (descriptors) g_object_unref(descriptors);
    return gone ? LockAnswer::kCancelled : LockAnswer::kRefused;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // With one descriptor in the list, index 0 passes and index 1 does not. The list hands out a
  // duplicate, so dropping the list below closes its own copy while the caller's stays open and
  // has to be closed by the guard.
  if (descriptors && index >= 0 && index < g_unix_fd_list_get_length(descriptors)) {
    descriptor = g_unix_fd_list_get(descriptors, index, &error);
    if (descriptor < 0) {
      *debugLog << "ShutdownGuard: the " << mode << " lock has no descriptor: " << error->message << '\n';
      g_error_free(error);
    }
  } else {
    *debugLog << "ShutdownGuard: logind sent no descriptor for the " << mode << " lock" << '\n';
  }
  if (descriptors) g_object_unref(descriptors);
  return descriptor < 0 ? LockAnswer::kRefused : LockAnswer::kTaken;
}

}  // namespace

void ShutdownGuard::onBlockTaken(GObject* source, GAsyncResult* result, gpointer self) {
  int descriptor;
  if (takeDescriptor("block", source, result, descriptor) == LockAnswer::kCancelled) return;
  static_cast<ShutdownGuard*>(self)->lockTaken(false, descriptor);
}

void ShutdownGuard::onDelayTaken(GObject* source, GAsyncResult* result, gpointer self) {
  int descriptor;
  if (takeDescriptor("delay", source, result, descriptor) == LockAnswer::kCancelled) return;
  static_cast<ShutdownGuard*>(self)->lockTaken(true, descriptor);
}

// Refusals arrive here too, with -1, so that delayRequested_ is cleared and a later
// PrepareForShutdown(false) can ask again.
void ShutdownGuard::lockTaken(bool delay, int descriptor) {
  if (delay) delayRequested_ = false;
  if (descriptor < 0) return;
  int& lock = delay ? delayLock_ : blockLock_;
  if (lock >= 0) close(lock);
  lock = descriptor;
  *debugLog << "ShutdownGuard: " << (delay ? "delay" : "block") << " lock taken" << '\n';
}

void ShutdownGuard::onPrepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                         GVariant* parameters, gpointer handle) {
  ShutdownGuard* guard = static_cast<Handle*>(handle)->guard;
  if (!guard || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  // The "b" format writes a gboolean, which is wider than bool, so the value goes through a
  // variable of that type.
  gboolean starting = FALSE;
  g_variant_get(parameters, "(b)", &starting);
  guard->prepareForShutdown(starting);
}

void ShutdownGuard::prepareForShutdown(bool starting) {
  if (!starting) {
    // The shutdown was called off: be ready for the next one.
    if (delayLock_ < 0 && !delayRequested_ && connection_) requestLock("delay");
    return;
  }
  *debugLog << "ShutdownGuard: the system is shutting down" << '\n';
  GtkWidget* notice = gtk::showShutdownNotice(markup_);
  notices_.push_back(notice);
  g_signal_connect(notice, "destroy", G_CALLBACK(onNoticeDestroyed), this);
}

void ShutdownGuard::onNoticeDestroyed(GtkWidget* notice, gpointer self) {
  static_cast<ShutdownGuard*>(self)->noticeGone(notice);
}

// Several notices can be up at once. With two, closing the first leaves one in the list and the
// lock held; closing the second empties the list and releases it.
void ShutdownGuard::noticeGone(GtkWidget* notice) {
  notices_.erase(std::remove(notices_.begin(), notices_.end(), notice), notices_.end());
  // The user has seen the notice: the system may go on.
  if (notices_.empty()) releaseDelay();
}

void ShutdownGuard::releaseDelay() {
  if (delayLock_ < 0) return;
  close(delayLock_);
  // The -1 makes a second call do nothing, as when the destructor follows noticeGone: the number
  // could by then belong to another open file.
  delayLock_ = -1;
}
