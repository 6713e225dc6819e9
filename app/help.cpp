/*
 * Maps topic names to page references in one process-wide table and passes the page found to a
 * replaceable opener. loadHelpIds fills the table, and until it has run every lookup fails. An F1
 * press on a connected widget reaches showHelp, which looks up the page, calls the opener and, if
 * that fails, shows an error box with the path. Table and opener are function-local statics, so
 * each exists from its first use.
 */
#include "app/help.h"

#include <gdk/gdkkeysyms.h>

#include <map>
#include <vector>

#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/locale.h"
#include "foundation/text.h"
#include "platform/system_open.h"

namespace {

constexpr const char* kBlanks = " \t";
constexpr const char* kIndexTopic = "index";

// Topic name -> "file" or "file#anchor"; filled when the main window is built.
std::map<std::string, std::string>& helpTopics() {
  static std::map<std::string, std::string> topics;
  return topics;
}

bool openWithDesktop(const HelpPage& page, std::string& error) {
  if (platform::openWithDefaultProgram(page.path, page.anchor, error)) return true;
  *debugLog << "Help(41): " << page.address() << " " << error << '\n';
  return false;
}

HelpOpener& currentOpener() {
  static HelpOpener opener = openWithDesktop;
  return opener;
}

// The absolute form of a path; a path that cannot be made absolute is used as it is.
std::string fullPath(const std::string& path) {
  if (path.empty()) {
    *debugLog << "Help(52): empty path" << '\n';
    return path;
  }
  // A null base means the current directory: from /opt/q, "help/a.html" becomes
  // "/opt/q/help/a.html". HelpPage::address depends on this, since g_filename_to_uri rejects
  // relative paths.
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  std::string result = absolute;
  g_free(absolute);
  return result;
}

gboolean onHelpKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer topic) {
  if (event->keyval != GDK_F1) return FALSE;
  GtkWindow* window = GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
  // The guard keeps C++ exceptions from passing through GTK's C signal code.
  gtk::guarded(window, [&] { showHelp(window, static_cast<const char*>(topic)); });
  return TRUE;
}

void freeTopic(gpointer topic, GClosure*) { g_free(topic); }

}  // namespace

void loadHelpIds(const Config& configuration) {
  std::map<std::string, std::string>& topics = helpTopics();
  topics.clear();
  std::vector<std::string> items;
  split(configuration.value("Help IDs", ""), items, ',');
  for (const std::string& item : items) {
    std::vector<std::string> parts;
    split(item, parts, ':');
    if (parts.size() != 2) {
      *debugLog << "Help(71): " << item << '\n';
      continue;
    }
    // " tree: help.html#tree" gives "tree" and "help.html#tree" once trimmed. A topic listed twice
    // keeps its last reference.
    topics[trim(parts[0], kBlanks)] = trim(parts[1], kBlanks);
  }
}

std::string HelpPage::address() const {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    *debugLog << "Help(81): " << path << " " << (error ? error->message : "") << '\n';
    g_clear_error(&error);
    return std::string();
  }
  std::string result = uri;
  g_free(uri);
  // Added after the conversion, because a "#" inside the path would have been escaped as %23.
  if (!anchor.empty()) result += "#" + anchor;
  return result;
}

bool findHelpPage(const std::string& topic, HelpPage& page) {
  const std::map<std::string, std::string>& topics = helpTopics();
  auto found = topics.find(topic);
  if (found == topics.end()) {
    *debugLog << "Help(94): " << topic << '\n';
    found = topics.find(kIndexTopic);
    if (found == topics.end()) {
      *debugLog << "Help(97): no index" << '\n';
      return false;
    }
  }
  const std::string& reference = found->second;
  // In "help.html#tree" the hash is at 9, giving file "help.html" and anchor "tree". Without one,
  // npos makes substr take the whole reference. Only the file part is localised.
  const std::string::size_type hash = reference.find('#');
  const std::string file = reference.substr(0, hash);
  page.anchor = hash == std::string::npos ? std::string() : reference.substr(hash + 1);
  page.path = fullPath(Locale::instance().localizePath(file.c_str()));
  return true;
}

void showHelp(GtkWindow* parent, const std::string& topic) {
  HelpPage page;
  // An empty opener turns help off without a message; calling it would throw.
  if (!findHelpPage(topic, page) || !currentOpener()) return;
  std::string error;
  if (currentOpener()(page, error)) return;
  gtk::messageBox(gtk::kErrorBox,
                  gtk::markupEscape(formatPlaceholders(_("Cannot open the help page\n%1\n(%2)"), page.path, error)),
                  parent);
}

HelpOpener setHelpOpener(HelpOpener opener) {
  HelpOpener previous = std::move(currentOpener());
  currentOpener() = std::move(opener);
  return previous;
}

// Copies share one handler id, so the handler may already be gone through another copy; asking
// GObject first covers that.
void HelpKeyConnection::disconnect() {
  if (widget_ && handler_ && g_signal_handler_is_connected(widget_, handler_)) {
    g_signal_handler_disconnect(widget_, handler_);
  }
  handler_ = 0;
}

HelpKeyConnection connectHelpKey(GtkWidget* widget, const std::string& topic) {
  // The handler keeps a topic of its own, freed with the handler, so that the
  // record returned here can be copied or go out of scope safely.
  const gulong handler = g_signal_connect_data(widget, "key-press-event", G_CALLBACK(onHelpKeyPress),
                                               g_strdup(topic.c_str()), freeTopic, GConnectFlags(0));
  return HelpKeyConnection(widget, handler, topic);
}
