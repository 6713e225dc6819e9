/*
 * Shows the sources as a tree whose lower levels are listed on demand. fill() adds the top rows; a
 * row with something below it gets a placeholder child, which makes the expander appear and gives
 * way to a real listing when the row is opened. Every source row keeps its description in a hidden
 * column, and selection, labels and paths are read back from there. createWidget() comes first;
 * once the view is destroyed, filling and selecting do nothing and the getters return empty
 * strings.
 */
#include "wizard/drive_selector.h"

#include "devices/description_list.h"
#include "devices/drives_vfs.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "foundation/resource_folder.h"
#include "wizard/cell_markup.h"
#include "wizard/drive_label.h"

namespace {

// Added to the stored description of a row that may be picked, so selectFirstUsable() can look for
// the key "ok" instead of judging the type again.
constexpr const char* kUsableKey = "|ok=|";
constexpr int kRendererSpacing = 4;
// Walking a path never goes deeper than this, whatever the path says.
constexpr int kMaxPathDepth = 256;

// The path's items split at "|". Each item is an id written as in a description,
// so a "|" in a file name (encoded there) cannot split it.
std::vector<std::string> pathItems(const std::string& path) {
  std::vector<std::string> items;
  size_t start = 0;
  // The "<=" keeps an empty last item: "a|b" gives "a" and "b", "a|" gives "a" and an empty item,
  // and an empty path gives one empty item.
  while (start <= path.size()) {
    const size_t end = path.find('|', start);
    items.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

}  // namespace

// The selector owns one reference to each icon, while the rows hold their own. An icon that could
// not be loaded is null and skipped.
DriveSelector::~DriveSelector() {
  destroyMenu();
  for (GdkPixbuf*& icon : icons_) {
    if (icon) g_object_unref(icon);
    icon = nullptr;
  }
}

GtkWidget* DriveSelector::createWidget(GtkWindow* parent, bool hideSoftwareDrivers) {
  parent_ = parent;
  hideSoftwareDrivers_ = hideSoftwareDrivers;
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);

  store_ = gtk_tree_store_new(3, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
  g_object_unref(store_);  // the view holds the store now
  view_ = GTK_TREE_VIEW(view);
  gtk_tree_view_set_headers_visible(view_, FALSE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view_), GTK_SELECTION_BROWSE);

  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, _("Name"));
  GtkCellRenderer* picture = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(column, picture, FALSE);
  gtk_tree_view_column_add_attribute(column, picture, "pixbuf", kIconColumn);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk::showMarkupColumn(column, text, kLabelColumn);
  gtk_tree_view_column_set_spacing(column, kRendererSpacing);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_append_column(view_, column);

  // The names must stand in the order of the icon constants, since iconFor() uses those as indexes
  // into icons_.
  static const char* const kIconNames[kIconCount] = {"drive", "floppy", "partition", "directory", "file"};
  for (int i = 0; i < kIconCount; ++i) {
    const std::string path = ResourceFolder::instance().filePath((std::string("images\\") + kIconNames[i] + ".png").c_str());
    // On failure the icon stays null and its rows show text alone.
    icons_[i] = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  }

  // The "test-" signals arrive before the row opens or closes, which leaves time to replace its
  // children first.
  g_signal_connect(view, "test-expand-row", G_CALLBACK(onTestExpand), this);
  g_signal_connect(view, "test-collapse-row", G_CALLBACK(onTestCollapse), this);
  g_signal_connect(view, "destroy", G_CALLBACK(onViewDestroyed), this);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_widget_show_all(scrolled);
  return scrolled;
}

// The window may destroy the view while the selector lives on. Both pointers are borrowed from it,
// and setting them to null is what the other methods test for.
void DriveSelector::onViewDestroyed(GtkWidget*, gpointer self) {
  auto* selector = static_cast<DriveSelector*>(self);
  selector->view_ = nullptr;
  selector->store_ = nullptr;
  // The menu's commands work on the view; they go with it.
  selector->destroyMenu();
}

void DriveSelector::fill(DescriptionList& list) {
  if (!store_) return;
  gtk_tree_store_clear(store_);
  addRows(list.items(), nullptr);
}

// Software drivers such as "range" or "raid0" have no picture of their own and share the file
// icon.
GdkPixbuf* DriveSelector::iconFor(const std::string& type) const {
  if (type == "drive") return icons_[kDriveIcon];
  if (type == "floppy") return icons_[kFloppyIcon];
  if (type == "partition") return icons_[kPartitionIcon];
  if (type == "directory") return icons_[kDirectoryIcon];
  return icons_[kFileIcon];
}

// Appends one row per description below parent, or at the top level when parent is null. An empty
// list leaves a single "<empty>" row, so an opened folder without entries still has something to
// show.
void DriveSelector::addRows(const std::vector<std::string>& list, GtkTreeIter* parent) {
  for (const std::string& description : list) {
    // Descriptions with the key "custom" are left out when the caller of createWidget() asked to
    // hide software drivers.
    if (hideSoftwareDrivers_ && findDescriptionValue(description.c_str(), "custom")) continue;
    const std::string id = descriptionValue(description, "id");
    const std::string type = descriptionValue(description, "type");
    const bool usable = isUsableDriveType(type);
    GtkTreeIter row;
    gtk_tree_store_append(store_, &row, parent);
    const std::string stored = usable ? description + kUsableKey : description;
    const std::string label = formatDriveLabel(description, id, type, kDriveLabelMarkup | kDriveLabelWithId | kDriveLabelTranslate);
    gtk_tree_store_set(store_, &row, kIconColumn, iconFor(type), kLabelColumn, label.c_str(), kDescriptionColumn,
                       stored.c_str(), -1);
    if (hasDriveChildren(type)) {
      // Only whether there is anything below decides the expander.
      if (lister_ && lister_->hasChildren(id.c_str())) {
        // The empty description marks the row as no source: selecting it reads as no selection.
        // The label is escaped because its column is shown as markup.
        GtkTreeIter placeholder;
        gtk_tree_store_append(store_, &placeholder, &row);
        gtk_tree_store_set(store_, &placeholder, kLabelColumn, _("&lt;empty&gt;"), kDescriptionColumn, "", -1);
      }
    }
  }
  if (list.empty()) {
    GtkTreeIter placeholder;
    gtk_tree_store_append(store_, &placeholder, parent);
    gtk_tree_store_set(store_, &placeholder, kLabelColumn, _("&lt;empty&gt;"), kDescriptionColumn, "", -1);
  }
}

// Replaces whatever is below the row, the placeholder included, with a fresh listing. When the row
// has no id or the listing fails, it is left without children and has nothing to expand.
void DriveSelector::listChildren(GtkTreeIter* row) {
  GtkTreeIter child;
  while (gtk_tree_model_iter_children(GTK_TREE_MODEL(store_), &child, row)) gtk_tree_store_remove(store_, &child);
  gchar* description = nullptr;
  // The model returns a copy of the string, which has to be freed here.
  gtk_tree_model_get(GTK_TREE_MODEL(store_), row, kDescriptionColumn, &description, -1);
  std::string id;
  const bool hasId = description && getDescriptionValue(description, "id", id);
  g_free(description);
  std::vector<std::string> entries;
  if (hasId && lister_ && lister_->list(id.c_str(), &entries)) addRows(entries, row);
}

gboolean DriveSelector::onTestExpand(GtkTreeView* view, GtkTreeIter* row, GtkTreePath* path, gpointer self) {
  auto* selector = static_cast<DriveSelector*>(self);
  // The cursor moves to the row before its children are removed, so the selection does not sit on
  // a row that is about to go. Code that expands rows must expect this move.
  gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
  selector->listChildren(row);
  // FALSE lets the expansion go ahead.
  return FALSE;
}

gboolean DriveSelector::onTestCollapse(GtkTreeView* view, GtkTreeIter*, GtkTreePath* path, gpointer) {
  // Closing a row selects it, so the selection is not left on a child that is no longer visible.
  gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
  return FALSE;
}

bool DriveSelector::selectedRow(GtkTreeIter* row) const {
  if (!view_) return false;
  GtkTreeModel* model = nullptr;
  return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view_), &model, row);
}

// For a usable row the result still ends with the added "ok" key.
std::string DriveSelector::getSelectedDescription() const {
  GtkTreeIter row;
  if (!selectedRow(&row)) return "";
  gchar* description = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(store_), &row, kDescriptionColumn, &description, -1);
  std::string result = description ? description : "";
  g_free(description);
  return result;
}

std::string DriveSelector::getSelectedLabel(bool untranslated) const {
  const std::string description = getSelectedDescription();
  if (description.empty()) return "";
  return formatDriveLabel(description, descriptionValue(description, "id"), descriptionValue(description, "type"),
                          untranslated ? kDriveLabelWithId : kDriveLabelWithId | kDriveLabelTranslate);
}

// Collects the ids from the selected row up to the top, then joins them in reverse: row "b" below
// "a" is collected as "b", "a" and returned as "a|b". Encoding each id keeps a "|" inside it from
// looking like a separator, and selectPath() decodes it again.
std::string DriveSelector::getSelectedPath() const {
  GtkTreeIter row;
  if (!selectedRow(&row)) return "";
  GtkTreeModel* model = GTK_TREE_MODEL(store_);
  std::vector<std::string> ids;
  GtkTreeIter current = row;
  for (int depth = 0; depth < kMaxPathDepth; ++depth) {
    gchar* description = nullptr;
    gtk_tree_model_get(model, &current, kDescriptionColumn, &description, -1);
    ids.push_back(encodeDescriptionValue(descriptionValue(description ? description : "", "id")));
    g_free(description);
    GtkTreeIter parent;
    if (!gtk_tree_model_iter_parent(model, &parent, &current)) break;
    current = parent;
  }
  std::string path;
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    if (!path.empty()) path += "|";
    path += *id;
  }
  return path;
}

// Setting the cursor also selects the row. With centre the view scrolls until the row is half-way
// down.
void DriveSelector::putCursorOn(GtkTreeIter* row, bool centre) {
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store_), row);
  gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
  if (centre) gtk_tree_view_scroll_to_cell(view_, path, nullptr, TRUE, 0.5f, 0.0f);
  gtk_tree_path_free(path);
}

// Finds one item of the path per level, opening each row on the way so that its children exist
// before the next item is looked up.
void DriveSelector::selectPath(const std::string& path) {
  if (!store_ || path.empty()) return;
  GtkTreeModel* model = GTK_TREE_MODEL(store_);
  const std::vector<std::string> items = pathItems(path);
  GtkTreeIter row;
  if (!gtk_tree_model_get_iter_first(model, &row)) return;
  for (size_t i = 0; i < items.size() && i < size_t(kMaxPathDepth); ++i) {
    const std::string wanted = decodeDescriptionValue(items[i]);
    bool found = false;
    // row already stands on the first sibling, so it is tested before stepping. The loop condition
    // checks found first; otherwise the step would move row off the match.
    do {
      gchar* description = nullptr;
      gtk_tree_model_get(model, &row, kDescriptionColumn, &description, -1);
      std::string id;
      found = description && getDescriptionValue(description, "id", id) && id == wanted;
      g_free(description);
    } while (!found && gtk_tree_model_iter_next(model, &row));
    // For "a|x" with "x" gone, the cursor stays on "a", where opening it put it. When the first
    // item is missing, nothing moves.
    if (!found) return;
    if (i + 1 == items.size()) {
      putCursorOn(&row, true);
      return;
    }
    // Expanding lists the children afresh; an open row is closed first so that it does.
    GtkTreePath* rowPath = gtk_tree_model_get_path(model, &row);
    if (gtk_tree_view_row_expanded(view_, rowPath)) gtk_tree_view_collapse_row(view_, rowPath);
    gtk_tree_view_expand_row(view_, rowPath, FALSE);
    gtk_tree_path_free(rowPath);
    GtkTreeIter child;
    if (!gtk_tree_model_iter_children(model, &child, &row)) return;
    row = child;
  }
}

namespace {

// Whether the folder is `holder` or lies inside it.
bool holdsFolder(const std::string& holder, const std::string& folder) {
  // A shared prefix is not enough; it must end at a folder boundary. "/mnt/a" holds "/mnt/a/b",
  // where the character at index 6 is "/", but not "/mnt/ab", where it is "b". The holder "/"
  // passes because it ends in the separator itself.
  if (holder.empty() || folder.compare(0, holder.size(), holder) != 0) return false;
  return folder.size() == holder.size() || holder.back() == '/' || folder[holder.size()] == '/';
}

}  // namespace

// Opens the rows that lead to the folder without changing the selection. Returns true once a row
// holding the folder was found, even if the folder itself is not reached.
bool DriveSelector::expandFolder(const std::string& folder) {
  if (!store_ || folder.empty()) return false;
  GtkTreeModel* model = GTK_TREE_MODEL(store_);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(view_);
  const std::string selected = getSelectedPath();
  GtkTreeIter row;
  bool haveRow = gtk_tree_model_get_iter_first(model, &row);
  bool expanded = false;
  for (int depth = 0; haveRow && depth < kMaxPathDepth; ++depth) {
    // The row at this level that holds the folder; among mount points the deepest.
    GtkTreeIter best;
    size_t bestLength = 0;
    do {
      gchar* description = nullptr;
      gtk_tree_model_get(model, &row, kDescriptionColumn, &description, -1);
      const std::string text = description ? description : "";
      g_free(description);
      const std::string id = descriptionValue(text, "id");
      // For "/mnt/usb/x" both "/" (length 1) and "/mnt/usb" (length 8) match, and the longer one
      // wins whatever their order.
      if (descriptionValue(text, "type") == "directory" && holdsFolder(id, folder) && id.size() > bestLength) {
        best = row;
        bestLength = id.size();
      }
    } while (gtk_tree_model_iter_next(model, &row));
    // Length 0 can stand for "none found" because holdsFolder() refuses an empty id.
    if (bestLength == 0) break;
    GtkTreePath* path = gtk_tree_model_get_path(model, &best);
    // A row that is already open keeps its present children; selectPath() would list them again.
    if (!gtk_tree_view_row_expanded(view_, path)) gtk_tree_view_expand_row(view_, path, FALSE);
    gtk_tree_path_free(path);
    expanded = true;
    gchar* description = nullptr;
    gtk_tree_model_get(model, &best, kDescriptionColumn, &description, -1);
    const std::string id = descriptionValue(description ? description : "", "id");
    g_free(description);
    // The folder itself is reached. One trailing "/" is ignored: id "/a" has length 2, folder
    // "/a/" length 3.
    if (id.size() == folder.size() || (id.size() + 1 == folder.size() && folder.back() == '/')) break;
    // This must follow the expansion, which replaced the row's earlier children.
    haveRow = gtk_tree_model_iter_children(model, &row, &best);
  }
  // Expanding put the cursor on each row it opened; it goes back where it was.
  if (!selected.empty()) {
    selectPath(selected);
  } else {
    gtk_tree_selection_unselect_all(selection);
  }
  return expanded;
}

// Looks at the top level only and takes the first usable row whose id is not avoidId.
void DriveSelector::selectFirstUsable(const std::string& avoidId) {
  if (!store_) return;
  GtkTreeModel* model = GTK_TREE_MODEL(store_);
  GtkTreeIter row;
  if (!gtk_tree_model_get_iter_first(model, &row)) return;
  // A copy is kept because row moves on and is no longer valid once the siblings run out.
  GtkTreeIter first = row;
  do {
    gchar* description = nullptr;
    gtk_tree_model_get(model, &row, kDescriptionColumn, &description, -1);
    const std::string text = description ? description : "";
    g_free(description);
    if (findDescriptionValue(text.c_str(), "ok") && descriptionValue(text, "id") != avoidId) {
      putCursorOn(&row, true);
      return;
    }
  } while (gtk_tree_model_iter_next(model, &row));
  // Without a suitable row the cursor goes to the first one, even if that is unusable or the one
  // to avoid.
  putCursorOn(&first, true);
}
