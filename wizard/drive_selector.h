#pragma once
// The tree of sources and destinations the user picks from: disks with their
// partitions, floppies, mount points with their folders and image files, and the
// software drives. Children are listed when a row is expanded, so a folder always
// shows what it holds now. A row the user may pick carries "|ok=|" at the end
// of its description in the store (never in the description list itself).
#include <gtk/gtk.h>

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

  DescriptionList* descriptions() const { return descriptions_; }
  DrivesVFS* lister() const { return lister_; }
  GtkTreeView* view() const { return view_; }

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

  DescriptionList* descriptions_;
  DrivesVFS* lister_;
  GtkWindow* parent_ = nullptr;
  bool hideSoftwareDrivers_ = false;
  GtkTreeView* view_ = nullptr;
  GtkTreeStore* store_ = nullptr;
  GdkPixbuf* icons_[kIconCount] = {};
};
