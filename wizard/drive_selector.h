#pragma once
// The tree of sources and destinations the user picks from: disks with their
// partitions, floppies, mount points with their folders and image files, and the
// software drives. Children are listed when a row is expanded, so a folder always
// shows what it holds now. A row the user may pick carries "|ok=|" at the end
// of its description in the store (never in the description list itself).
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

class DescriptionList;
class DrivesVFS;

class DriveSelector {
 public:
  enum Column { kIconColumn, kLabelColumn, kDescriptionColumn };

  DriveSelector(DescriptionList* descriptions, DrivesVFS* lister) : descriptions_(descriptions), lister_(lister) {}
  ~DriveSelector();
  DriveSelector(const DriveSelector&) = delete;
  DriveSelector& operator=(const DriveSelector&) = delete;

  // The scrolled window holding the view; the caller packs it. First of all calls.
  GtkWidget* createWidget(GtkWindow* parent, bool hideSoftwareDrivers);
  void fill(DescriptionList& list);

  std::string getSelectedDescription() const;
  std::string getSelectedLabel(bool untranslated) const;
  // The ids from the top level down to the selected row, each written as in a
  // description ("|" and "%" encoded), joined by "|".
  std::string getSelectedPath() const;
  void selectPath(const std::string& path);
  void selectFirstUsable(const std::string& avoidId);
  // Expands the folder rows from the mount point holding the folder down to the
  // folder itself, so its files are in sight; the selection stays. False when
  // no listed folder holds it.
  bool expandFolder(const std::string& folder);
  void showInformation() const;

  // The "_Advanced" button beside the selector and its menu of commands on the
  // selected row and on the description list (drive_selector_menu.cpp). Call after
  // createWidget; the caller packs the button. The menu goes with the view.
  GtkWidget* createAdvancedButton();
  // Pops the menu up at the button, its first item selected.
  void showMenu(GtkWidget* button);
  // Makes the menu's items follow the selected row.
  void updateMenu();
  void refreshList();
  void newDriver();
  void editSelectedDriver();
  void removeSelectedDriver();
  // Makes a folder in the selected folder, or on the selected partition's mount
  // point, and selects it (drive_selector_directory.cpp).
  void createDirectory();

  // What New and Edit run to get a driver's description; the driver editor unless
  // replaced.
  using DriverEditor =
      std::function<std::string(DescriptionList*, DrivesVFS*, const std::string&, GtkWindow*)>;
  void setDriverEditor(DriverEditor editor) { editor_ = std::move(editor); }

  DescriptionList* descriptions() const { return descriptions_; }
  DrivesVFS* lister() const { return lister_; }
  GtkTreeView* view() const { return view_; }
  GtkWindow* parent() const { return parent_; }
  // The Advanced menu, null before createAdvancedButton and after the view has gone.
  GtkWidget* menu() const { return menu_; }

 private:
  enum IconKind { kDriveIcon, kFloppyIcon, kPartitionIcon, kDirectoryIcon, kFileIcon, kIconCount };

  void addRows(const std::vector<std::string>& list, GtkTreeIter* parent);
  bool selectedRow(GtkTreeIter* row) const;
  void putCursorOn(GtkTreeIter* row, bool centre);
  void listChildren(GtkTreeIter* row);
  GdkPixbuf* iconFor(const std::string& type) const;

  static gboolean onTestExpand(GtkTreeView* view, GtkTreeIter* row, GtkTreePath* path, gpointer self);
  static gboolean onTestCollapse(GtkTreeView* view, GtkTreeIter* row, GtkTreePath* path, gpointer self);
  static void onViewDestroyed(GtkWidget* widget, gpointer self);
  static void onMenuCursorChanged(GtkTreeView* view, gpointer self);
  void destroyMenu();
  // Puts the cursor on the row the path names after the list changed.
  void refillAndSelect(const std::string& path);
  // The list's software driver with that id, or null.
  std::string* findCustomDriver(const std::string& id);

  DescriptionList* descriptions_;
  DrivesVFS* lister_;
  GtkWindow* parent_ = nullptr;
  bool hideSoftwareDrivers_ = false;
  GtkTreeView* view_ = nullptr;
  GtkTreeStore* store_ = nullptr;
  GdkPixbuf* icons_[kIconCount] = {};

  // The Advanced menu and the items whose sensitivity follows the selection.
  GtkWidget* menu_ = nullptr;
  GtkWidget* informationItem_ = nullptr;
  GtkWidget* saveRawItem_ = nullptr;
  GtkWidget* restoreRawItem_ = nullptr;
  GtkWidget* editItem_ = nullptr;
  GtkWidget* removeItem_ = nullptr;
  GtkWidget* createDirectoryItem_ = nullptr;
  DriverEditor editor_;
};
