#pragma once
// Context help: HTML pages in the language folders beside the program, opened
// in the program the desktop associates with them, at the topic's anchor.
// The configuration's "Help IDs" names the page of each topic
// ("index: help.html, tree: help.html#tree, ..."); F1 opens the topic of the
// window that has it.
#include <gtk/gtk.h>

#include <functional>
#include <string>

class Config;

// Refills the topics from "Help IDs". Items that are not exactly
// "topic:reference" (no colon, or more than one) are logged and skipped.
void loadHelpIds(const Config& configuration);

// Where a topic's page is: the localised file and the anchor within it
// (without "#", empty for the top of the page).
struct HelpPage {
  std::string path;
  std::string anchor;
  // "file://" with the absolute path, then "#" and the anchor when there is one.
  std::string address() const;
};

// The page of the topic, or of "index" when the topic is unknown; false (and
// logged) when neither is known.
bool findHelpPage(const std::string& topic, HelpPage& page);

// Opens the topic's page in a program of its own. When no program takes it, a
// box on the parent names the page's path and why, so it can be opened by hand.
void showHelp(GtkWindow* parent, const std::string& topic);

// What opens a page; the default hands it to the desktop. False when it could
// not, with `error` saying why. Tests put their own in place so that no browser
// starts. Returns the one it replaces.
using HelpOpener = std::function<bool(const HelpPage& page, std::string& error)>;
HelpOpener setHelpOpener(HelpOpener opener);

// One F1 binding on a widget. A copy may be kept instead of the original: the
// handler owns its own copy of the topic.
class HelpKeyConnection {
 public:
  HelpKeyConnection() = default;
  HelpKeyConnection(GtkWidget* widget, gulong handler, const std::string& topic)
      : widget_(widget), handler_(handler), topic_(topic) {}

  const std::string& topic() const { return topic_; }
  // Removes the binding; the widget must still exist. Safe to call twice.
  void disconnect();

 private:
  GtkWidget* widget_ = nullptr;
  gulong handler_ = 0;
  std::string topic_;
};

// Binds F1 on the widget (a window: its key presses) to showHelp with the topic;
// every other key goes on to the widget's own handling.
HelpKeyConnection connectHelpKey(GtkWidget* widget, const std::string& topic);
