#pragma once
// The browser's two panes in a window of their own, with an owner that passes
// on what they report the way the browser does, and ways to read back what
// they show.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui_interface.h"
#include "tree/tree_map.h"
#include "wizard/file_list_panel.h"
#include "wizard/folder_tree_panel.h"
#include "wizard/panel_services.h"

class PanesOwner : public InterfaceForPanels {
 public:
  explicit PanesOwner(const CountedPointer<tree::Map>& map) : InterfaceForPanels(map, nullptr) {}

  void showFolder(const tree::MapPosition& folder) override;
  void activatePosition(const tree::MapPosition& position) override { activated.push_back(position); }
  bool setCheckedFromTree(const tree::MapPosition& position, bool select) override;
  bool setCheckedFromList(const tree::MapPosition& position, bool select) override;
  gtk::Interface* getInterface() override { return &ui_; }
  TreeInterface* getTreeInterface() override { return nullptr; }

  gtk::FolderTreePanel* folders = nullptr;
  gtk::FileListPanel* files = nullptr;
  std::vector<tree::MapPosition> activated;

 private:
  gtk::Interface ui_{nullptr};
};

// A window holding both panes side by side, shown.
class BrowserPanes {
 public:
  explicit BrowserPanes(const CountedPointer<tree::Map>& map);
  ~BrowserPanes();
  BrowserPanes(const BrowserPanes&) = delete;
  BrowserPanes& operator=(const BrowserPanes&) = delete;

  // What the browser does after the filter changed.
  void reload();

  PanesOwner owner;
  GtkWidget* window;  // null once destroyed
  std::unique_ptr<gtk::FolderTreePanel> folders;
  std::unique_ptr<gtk::FileListPanel> files;
};

// Lets GTK handle what is pending.
void settle();

// The folder tree, one line per row: indent, name, " +" for a closed row with
// sub-folders, " -" for an open one, " *" when it shows the tagged icon.
std::string folderTreeText(GtkTreeView* view);
// The fill level of the row at the path ("0:1").
guint64 fillLevel(GtkTreeView* view, const char* path);

// Which of the four stock icons the pixbuf is ("Directory", "FileChecked"...),
// by its pixels; "?" for none of them.
std::string iconName(GtkWidget* widget, GdkPixbuf* icon);
// The icon of each row of a list view, by name.
std::vector<std::string> rowIcons(GtkTreeView* view);
// The texts of one model column of a list view.
std::vector<std::string> columnTexts(GtkTreeView* view, int column);

// A right-button press on the row at the path, as the X server would send it;
// the texts of the menu that pops up (empty when none), which stays up.
std::vector<std::string> rightClick(GtkTreeView* view, const char* path);
// Right-clicks each row in turn and checks the menu's texts ("--" a separator).
struct MenuCase {
  const char* path;
  std::vector<std::string> menu;
};
void expectMenus(GtkTreeView* view, const std::vector<MenuCase>& cases);
// The menu item of the open pop-up menu with that label (without "_"), or null.
GtkWidget* popupItem(const std::string& label);
void closePopup();

// Selects the row (the cursor goes there) and presses the space key in the view.
void pressSpaceOn(GtkTreeView* view, const char* path);
// The element at the path of names below "ROOT" ({"DOCS", "README.TXT"}).
tree::MapPosition elementAt(tree::Map* map, const std::vector<std::string>& path);
// Whether the element at the path of names is tagged.
bool isTagged(tree::Map* map, const std::vector<std::string>& path);
// The position kept in the list row's hidden columns.
tree::MapPosition listRowPosition(GtkTreeView* view, const char* path);
