// Create Directory of the drive selector's menu: a new folder in the selected
// folder, or in the mount point of the selected partition or floppy.
#include "wizard/drive_selector.h"

#include <glib.h>

#include <cerrno>
#include <string>

#include "app/message_box.h"
#include "app/text_entry_dialog.h"
#include "foundation/description_value.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/text.h"

namespace {

constexpr int kFolderMode = 0755;

// Where the file system of a partition or floppy is mounted: its first mount
// point (the lister joins them with ","), "" when it is not mounted.
std::string mountPointOf(const std::string& description) {
  const std::string points = descriptionValue(description, "drive letters");
  // A mount point may itself hold ",".
  if (points.empty() || g_file_test(points.c_str(), G_FILE_TEST_IS_DIR)) return points;
  return points.substr(0, points.find(','));
}

// Why the text cannot name a new folder inside another, or "" when it can: the
// name must stay one entry of that folder.
std::string folderNameRefusal(const std::string& name) {
  if (name.empty()) return _("Enter a name for the new folder.");
  if (name == "." || name == "..") {
    return formatPlaceholders(_("\"%1\" stands for an existing folder and cannot be the name of a new one."), name);
  }
  if (name.find('/') != std::string::npos) return _("A folder name cannot hold \"/\".");
  if (name.find('\0') != std::string::npos) return _("A folder name cannot hold a NUL character.");
  return "";
}

void showError(GtkWindow* parent, const std::string& text) {
  gtk::messageBox(gtk::kErrorBox, escapeMarkup(text), parent);
}

}  // namespace

void DriveSelector::createDirectory() {
  GtkTreeIter row;
  if (!selectedRow(&row)) return;
  const std::string description = getSelectedDescription();
  const std::string type = descriptionValue(description, "type");
  const std::string id = descriptionValue(description, "id");
  // A partition's device path is no folder: its files live where it is mounted.
  const bool onMountPoint = type == "partition" || type == "floppy";
  if (!onMountPoint && type != "directory") return;
  const std::string folder = onMountPoint ? mountPointOf(description) : id;
  if (folder.empty()) {
    showError(parent_, formatPlaceholders(_("%1 is not mounted, so no folder can be made on it. Mount it first."), id));
    return;
  }

  // A refused name is said why, and the name can be corrected.
  std::string name;
  for (;;) {
    if (!gtk::textEntryDialog(parent_, _("Create Directory"), name, _("Name"), nullptr)) return;
    const std::string refusal = folderNameRefusal(name);
    if (refusal.empty()) break;
    showError(parent_, refusal);
  }
  const std::string path = buildFileName(folder.c_str(), name.c_str());
  if (makeDirectory(path.c_str(), kFolderMode) != 0) {
    const int error = errno;
    showError(parent_, formatPlaceholders(_("Cannot create the folder %1:\n%2"), path, g_strerror(error)));
    return;
  }

  // The window may have gone while the dialogs were up.
  if (!store_) return;
  // The new folder is selected below the row that lists the folder it went into:
  // the selected folder, or the mount point's row at the top level.
  GtkTreeIter holder = row;
  std::string holderPath = getSelectedPath();
  if (onMountPoint) {
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    bool found = gtk_tree_model_get_iter_first(model, &holder);
    for (; found; found = gtk_tree_model_iter_next(model, &holder)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &holder, kDescriptionColumn, &text, -1);
      const std::string rowDescription = text ? text : "";
      g_free(text);
      if (descriptionValue(rowDescription, "type") == "directory" && descriptionValue(rowDescription, "id") == folder) break;
    }
    if (!found) return;
    holderPath = encodeDescriptionValue(folder);
  }
  // Listed afresh, so that a folder that was empty gets its expander.
  GtkTreePath* rowPath = gtk_tree_model_get_path(GTK_TREE_MODEL(store_), &holder);
  gtk_tree_view_collapse_row(view_, rowPath);
  gtk_tree_path_free(rowPath);
  listChildren(&holder);
  selectPath(holderPath + "|" + encodeDescriptionValue(path));
}
