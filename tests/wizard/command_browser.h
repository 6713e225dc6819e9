#pragma once
// A browser without panes over a BrowsedVolume, for the tests of the browser's
// commands: the row the commands act on is a member, files are asked for through
// a plain chooser the GuiDriver answers, and boxes go through the volume's ui.
#include <gtk/gtk.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "app/file_chooser.h"
#include "foundation/text.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "tree/tree_walks.h"
#include "wizard/browser_fixture.h"
#include "wizard/tree_interface.h"

class CommandBrowser : public TreeInterface {
 public:
  // destinationUi answers the destination's questions; the volume's ui by default.
  explicit CommandBrowser(BrowsedVolume& volume, FrTreeInterface* destinationUi = nullptr)
      : volume_(volume),
        destination_(destinationUi ? destinationUi : &volume.ui(), &volume.analyzer().state(), nullptr, nullptr) {
    filterFlags_ = tree::kDefaultFatFilter;
    // The chooser opens on an empty folder: GTK 2 leaks a little for every file
    // it shows an icon of, and the leak checker would see that. Tests that need
    // a file beside the output type a path into the volume's folder instead.
    std::string pattern = volume.folder().file("out-XXXXXX");
    if (g_mkdtemp(&pattern[0])) outputFolder = pattern;
    chooser.setFolder(outputFolder);
    // As the browser shows the tree: filtered before any command runs.
    tree::ParserFilter(getMap(), &filterFlags_).run(nullptr);
  }

  GtkWidget* widget() override { return nullptr; }
  void selectByMask() override {}
  void retranslate() override {}
  Destination* getDestination() override { return &destination_; }
  gtk::FileChooser* getFileChooser() override { return &chooser; }
  gtk::Interface* getInterface() override { return &volume_.ui(); }
  tree::Map* getMap() override { return volume_.map().get(); }
  void refreshMarks() override { ++marksRefreshed; }
  void reloadTree() override {}
  bool getSelectedPosition(tree::MapPosition& out) override {
    if (!selected) return false;
    out = *selected;
    return true;
  }
  bool getFileListPosition(tree::MapPosition&) override { return false; }
  bool showPosition(const tree::MapPosition&) override { return false; }

  // The shown entry at the path inside the volume ("DIR/NAME.TXT"); the test
  // fails when there is none.
  tree::MapPosition positionOf(const std::string& path) {
    std::vector<std::string> names;
    split(path, names, '/');
    OwnedPointer<tree::MapIterator> cursor = getMap()->createIterator(tree::topPosition, true, false);
    for (size_t level = 0; level < names.size(); ++level) {
      bool found = cursor->down();
      while (found && cursor->name() != names[level]) found = cursor->next();
      if (!found) {
        ADD_FAILURE() << "no entry " << path;
        return tree::topPosition;
      }
    }
    return cursor->position();
  }
  // Tags the file, or every file below the folder (the volume's label shows as
  // a file of the root, so tests tag what they mean).
  void tag(const std::string& path) { tree::ParserSelect(getMap(), "").run(positionOf(path), true, nullptr); }
  tree::ParserCounts taggedCounts() {
    tree::ParserStatistics statistics;
    tree::ParserInformation(getMap()).run(&statistics, true, nullptr);
    return statistics.selected;
  }
  int& filterFlags() { return filterFlags_; }

  gtk::FileChooser chooser;
  std::string outputFolder;
  std::optional<tree::MapPosition> selected;
  int marksRefreshed = 0;

 private:
  BrowsedVolume& volume_;
  Destination destination_;
};

// Steps that put the name into the save dialog with the title and press Save.
// A name with a folder part is set, not typed: the entry would complete it with
// a file of that folder.
inline void chooseName(guitest::GuiDriver& driver, const std::string& title, const std::string& name) {
  driver.step("name " + name, [&driver, title, name] {
    GtkWindow* dialog = guitest::findWindow(title);
    GtkWidget* entry = dialog ? guitest::findField(GTK_WIDGET(dialog), "_Name:") : nullptr;
    if (!entry) return false;
    if (name.find('/') == std::string::npos) return driver.replaceText(entry, name);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
    return true;
  });
  driver.step("Save", [&driver, title] { return driver.clickIn(title, GTK_STOCK_SAVE); });
}

// A step that waits for the "Report" text window, keeps what it shows in
// `shown` and closes it.
inline void readReportWindow(guitest::GuiDriver& driver, std::string& shown) {
  driver.step("the report window", [&driver, &shown] {
    GtkWindow* window = guitest::findWindow("Report");
    GtkWidget* view = window ? guitest::findByType(GTK_WIDGET(window), GTK_TYPE_TEXT_VIEW) : nullptr;
    if (!view) return false;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    shown = text;
    g_free(text);
    return driver.closeWindow(window);
  });
}

inline std::string fileText(const std::string& path) {
  std::string bytes;
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) bytes.assign(contents, length);
  g_free(contents);
  return bytes;
}
