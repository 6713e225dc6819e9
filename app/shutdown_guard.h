#pragma once
// Keeps the system from shutting down while the program runs: a logind
// "shutdown" inhibitor taken over the system bus, held until the guard goes.
// A "delay" lock and PrepareForShutdown(true) cover a shutdown that overrides
// the inhibitor: the user sees the notice for its five seconds before the
// system goes on.
//
// Everything is asynchronous: without a system bus, or when logind refuses,
// a log line says why and the program goes on unguarded.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

class ShutdownGuard {
 public:
  // Starts connecting to the system bus ($DBUS_SYSTEM_BUS_ADDRESS or the
  // standard socket); the locks follow once the bus answers.
  explicit ShutdownGuard(const std::string& programName);
  // Releases the locks and closes the notices and the connection.
  ~ShutdownGuard();
  ShutdownGuard(const ShutdownGuard&) = delete;
  ShutdownGuard& operator=(const ShutdownGuard&) = delete;

  bool blocking() const { return blockLock_ >= 0; }
  bool delaying() const { return delayLock_ >= 0; }

 private:
  struct Handle;  // what the bus's callbacks reach the guard through

  void connected(GDBusConnection* connection);
  void requestLock(const char* mode);
  void lockTaken(bool delay, int descriptor);
  void prepareForShutdown(bool starting);
  void noticeGone(GtkWidget* notice);
  void releaseDelay();

  static void onConnected(GObject*, GAsyncResult* result, gpointer self);
  static void onBlockTaken(GObject* source, GAsyncResult* result, gpointer self);
  static void onDelayTaken(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean onConnectTimeout(gpointer self);
  static void onPrepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer handle);
  static void onNoticeDestroyed(GtkWidget* notice, gpointer self);

  std::string name_;     // valid UTF-8, as the bus requires
  std::string why_;      // the notice's text, for logind's list of inhibitors
  std::string markup_;   // the notice's markup
  GCancellable* cancellable_;
  GDBusConnection* connection_ = nullptr;
  guint connectTimer_ = 0;
  guint subscription_ = 0;
  Handle* handle_ = nullptr;
  int blockLock_ = -1;
  int delayLock_ = -1;
  bool delayRequested_ = false;
  std::vector<GtkWidget*> notices_;
};
