/*
 * Runs the update check as a row of gates: settings and key, feed, version, address, the user's
 * answer, download, size, signature, start. A gate that fails ends the check with false, and true
 * comes only after the installer was started. Both network steps run in an UpdateWorker while a
 * progress box is up, and hand their results back through locals captured by reference. The
 * temporary file belongs to an UpdateDownload in check(), so leaving early also cleans up.
 */
#include "app/update_check.h"

#include <exception>

#include "app/markup.h"
#include "app/progress_box.h"
#include "app/update_address.h"
#include "app/update_download.h"
#include "app/update_feed.h"
#include "app/update_offer_dialog.h"
#include "app/update_signature.h"
#include "app/update_version.h"
#include "app/update_worker.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "foundation/resource_folder.h"
#include "foundation/system_open.h"

namespace {

constexpr int kFeedBoxWidth = 320;
constexpr int kDownloadBoxWidth = 600;

// The main window may go while the check runs (the session ends): the check
// then stops instead of parenting windows to it.
class WeakWindow {
 public:
  explicit WeakWindow(GtkWindow* window) : window_(window) {
    if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  ~WeakWindow() {
    // Once the window has gone, GLib has set window_ to null and there is no registration left to
    // remove.
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  // GLib holds the address of window_ itself. A copy would have an unregistered pointer that is
  // not cleared when the window goes.
  WeakWindow(const WeakWindow&) = delete;
  WeakWindow& operator=(const WeakWindow&) = delete;
  GtkWindow* get() const { return window_; }

 private:
  GtkWindow* window_;
};

bool fetchFeed(GtkWindow* parent, const UpdateSettings& settings, UpdateInfo& info) {
  HttpStringSink feed;
  // If the worker's function throws before the assignment, this stays kFailed and the test after
  // the scope still stops the check.
  HttpResult result = HttpResult::kFailed;
  std::string error;
  {
    gtk::ProgressBox box(parent, gtk::ProgressBox::kPulse, 0, 0, kFeedBoxWidth);
    box.setText(InterfaceCallback::kMainText, _("Looking for updates"));
    // The lambda writes to feed, result and error, which are declared outside this scope and so
    // outlive the worker. The worker is declared after the box and is therefore destroyed before
    // it.
    UpdateWorker worker([&](GCancellable* cancellable) {
      result = httpGet(settings.feedAddress, kMaxFeedBytes, settings.deadlines, cancellable, feed, error);
    });
    worker.wait(box, nullptr);
    if (worker.threw()) error = "the fetch failed unexpectedly";
  }
  if (result != HttpResult::kDone) {
    *debugLog << "UpdateDialog(91): " << settings.feedAddress << " " << error << '\n';
    return false;
  }
  if (!parseUpdateFeed(feed.text, info, error)) {
    *debugLog << "Update(222): " << settings.feedAddress << " " << error << '\n';
    return false;
  }
  return true;
}

// Downloads the installer and its signature; true once both have come whole.
bool download(GtkWindow* parent, const UpdateSettings& settings, const UpdateInfo& info, UpdateDownload& file,
              std::string& signature) {
  HttpStringSink signatureSink;
  HttpResult result = HttpResult::kFailed;
  std::string error;
  {
    gtk::ProgressBox box(parent, gtk::ProgressBox::kBarWithFile, info.length, 0, kDownloadBoxWidth);
    box.setText(InterfaceCallback::kMainText, info.url);
    box.setText(InterfaceCallback::kSecondText, gtk::displayFileName(file.path()));
    UpdateWorker worker([&](GCancellable* cancellable) {
      // The length from the feed is also the limit for the body, so a longer answer is broken off
      // instead of filling the disk.
      result = httpGet(info.url, info.length, settings.deadlines, cancellable, file, error);
      // finish() has to come before the signature is fetched and the digest is used: it closes the
      // file and computes the digest. A failed sync or close turns a complete transfer into a
      // failure.
      if (result == HttpResult::kDone && !file.finish(error)) result = HttpResult::kFailed;
      if (result != HttpResult::kDone) return;
      result = httpGet(info.url + ".sig", kUpdateSignatureBytes, settings.deadlines, cancellable, signatureSink, error);
    });
    // The callback only reads the atomic byte count, so it needs no lock while the worker goes on
    // writing.
    worker.wait(box, [&] { box.setValue(InterfaceCallback::kSetPosition, file.written()); });
    if (worker.threw()) error = "the download failed unexpectedly";
  }
  if (result != HttpResult::kDone) {
    *debugLog << "UpdateDialog(177): " << info.url << " " << error << '\n';
    return false;
  }
  signature = signatureSink.text;
  return true;
}

bool check(GtkWindow* window, const UpdateSettings& settings) {
  if (settings.feedAddress.empty()) {
    *debugLog << "UpdateDialog(73): no feed address" << '\n';
    return false;
  }
  // Without the key nothing could be started: the network is not even asked.
  UpdateKey key;
  std::string error;
  if (settings.publicKeyPath.empty()) {
    *debugLog << "UpdateDialog(80): no public key configured (Update Key)" << '\n';
    return false;
  }
  if (!key.load(settings.publicKeyPath, error)) {
    *debugLog << "UpdateDialog(84): " << error << '\n';
    return false;
  }
  // From here on use parent.get() and not window: the boxes and dialogs below let events run, and
  // the window can be destroyed meanwhile.
  WeakWindow parent(window);
  UpdateInfo info;
  if (!fetchFeed(parent.get(), settings, info)) return false;
  *debugLog << "UpdateDialog(97): " << info.version << " " << info.url << " " << info.length << " "
            << info.releaseNotesUrl << '\n';
  if (!isNewerVersion(info.version, settings.currentVersion)) {
    *debugLog << "UpdateDialog(99): " << settings.currentVersion << '\n';
    return false;
  }
  // What could not be downloaded is not offered.
  HttpAddress address;
  if (!parseHttpAddress(info.url, address, error)) {
    *debugLog << "UpdateDialog(150): " << error << '\n';
    return false;
  }
  const std::string name = addressFileName(address);
  if (name.empty() || info.length == 0) {
    *debugLog << "UpdateDialog(155): no plain file name or no length: " << info.url << " " << info.length << '\n';
    return false;
  }
  // A check started with no window at all may go on; one whose window has since gone stops here.
  // The old pointer is only tested for null and not followed.
  if (window && !parent.get()) return false;
  if (gtk::askToInstallUpdate(parent.get(), info, settings.currentVersion) != GTK_RESPONSE_YES) {
    *debugLog << "UpdateDialog(140): not accepted" << '\n';
    return false;
  }
  if (window && !parent.get()) return false;

  UpdateDownload file;  // removed with its folder on every way out but the start
  if (!file.create(name, settings.downloadFolderMade, error)) {
    *debugLog << "UpdateDialog(167): " << error << '\n';
    return false;
  }
  std::string signature;
  if (!download(parent.get(), settings, info, file, signature)) return false;
  // httpGet() cannot notice a short body when the answer had no Content-Length. With a feed length
  // of 1000 and 900 bytes received, it is this comparison that stops the check.
  if (file.written() != info.length) {
    *debugLog << "UpdateDialog(180): " << file.path() << " has " << file.written() << " bytes, not " << info.length
              << '\n';
    return false;
  }
  // The text is made from the feed's version and the digest of the bytes as they were written, so
  // the signature has to fit both. This must stay ahead of openWithSystem().
  if (!key.verify(signedUpdateText(info.version, file.sha256Hex()), signature)) {
    *debugLog << "UpdateDialog(186): the signature does not match: " << info.url << '\n';
    return false;
  }
  if (!openWithSystem(file.path(), error)) {
    *debugLog << "UpdateDialog(192): " << file.path() << " " << error << '\n';
    return false;
  }
  file.keep();
  *debugLog << "UpdateDialog(196): started " << file.path() << '\n';
  return true;
}

}  // namespace

// Sets only what the configuration holds; deadlines and downloadFolderMade keep their defaults.
UpdateSettings updateSettingsFrom(const Config& configuration) {
  UpdateSettings settings;
  settings.feedAddress = configuration.value("Update URL", "");
  settings.currentVersion =
      configuration.value("Program Name", "") + " " + configuration.value("Program Revision", "");
  const std::string keyName = configuration.value("Update Key", "");
  // Without a key name the path must stay empty. A path made from an empty name would get past the
  // "no public key" test in check().
  if (!keyName.empty()) settings.publicKeyPath = ResourceFolder::instance().filePath(keyName.c_str());
  return settings;
}

bool runUpdateCheck(GtkWindow* parent, const UpdateSettings& settings) {
  // No exception leaves this function, so a failed check cannot stop the program's start. When a
  // handler runs, unwinding has already destroyed the locals of check(), and an unfinished
  // download has been discarded.
  try {
    return check(parent, settings);
  } catch (const InterruptedException&) {
    *debugLog << "UpdateDialog(184): cancelled" << '\n';
  } catch (const std::exception& failure) {
    *debugLog << "UpdateDialog(200): " << failure.what() << '\n';
  } catch (...) {
    *debugLog << "UpdateDialog(202): unknown exception" << '\n';
  }
  return false;
}
