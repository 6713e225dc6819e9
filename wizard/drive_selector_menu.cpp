// The drive selector's "_Advanced" button and its menu: commands on the selected
// row (information, raw data copies, a new folder) and on the description list
// (refresh, the software drivers).
#include "wizard/drive_selector.h"

#include <algorithm>

#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/custom_drivers.h"
#include "app/callback_guard.h"
#include "devices/description_list.h"
#include "devices/drives_vfs.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "wizard/driver_editor.h"
#include "wizard/raw_data_commands.h"

namespace {

// The comparison is exact and an empty type matches none of the lists used here, so a row without
// a type leaves its type-dependent items insensitive.
bool isOneOf(const std::string& type, std::initializer_list<const char*> types) {
  for (const char* candidate : types) {
    if (type == candidate) return true;
  }
  return false;
}

using Command = void (*)(DriveSelector&);

// Every command runs through the guard: no exception may cross GTK's C code.
template <Command command>
void onActivate(GtkMenuItem*, gpointer self) {
  auto* selector = static_cast<DriveSelector*>(self);
  gtk::guarded(selector->parent(), [&] { command(*selector); });
}

// The command is a template argument, so each command gets its own activate handler and the
// signal's one data slot stays free for the selector. That pointer is borrowed: the selector must
// outlive the menu.
template <Command command>
GtkWidget* addItem(GtkWidget* menu, const char* label, DriveSelector* selector) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect(item, "activate", G_CALLBACK(onActivate<command>), selector);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// These wrappers give member functions the plain signature that Command asks for; saveRawData and
// restoreRawData are passed to addItem directly.
void informationCommand(DriveSelector& selector) { selector.showInformation(); }
void refreshCommand(DriveSelector& selector) { selector.refreshList(); }
void newDriverCommand(DriveSelector& selector) { selector.newDriver(); }
void editDriverCommand(DriveSelector& selector) { selector.editSelectedDriver(); }
void removeDriverCommand(DriveSelector& selector) { selector.removeSelectedDriver(); }
void createDirectoryCommand(DriveSelector& selector) { selector.createDirectory(); }

void addSeparator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// The menu's top-left corner at the button's top-left corner on the screen.
void placeAtButton(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn, gpointer button) {
  GtkWidget* widget = GTK_WIDGET(button);
  gint originX = 0, originY = 0;
  // The origin is in screen coordinates, as the menu's position must be. It stays 0,0 for a button
  // that has no GDK window yet.
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_get_origin(window, &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // A button without a window of its own is placed within its parent's.
  if (!gtk_widget_get_has_window(widget)) {
    originX += allocation.x;
    originY += allocation.y;
  }
  *x = originX;
  *y = originY;
  // A button near the bottom of the screen: the menu opens upwards, ending where the
  // button ends, rather than running off the screen behind scroll arrows.
  GtkRequisition size;
  // The height is requested rather than read from an allocation, because the position is worked
  // out before the menu is laid out on the screen.
  gtk_widget_size_request(GTK_WIDGET(menu), &size);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkRectangle monitor;
  // The limit is the monitor under the button's corner, not the whole screen, which may span
  // several monitors.
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_monitor_at_point(screen, originX, originY), &monitor);
  // On a monitor from 0 to 1080, a 30 high button at 1000 with a 200 high menu would end at 1200,
  // so the menu starts at 1000 + 30 - 200 = 830 and ends at 1030 with the button. The max keeps
  // the top of a very tall menu on the monitor.
  if (originY + size.height > monitor.y + monitor.height)
    *y = std::max(monitor.y, originY + allocation.height - size.height);
  *pushIn = TRUE;
}

void onAdvancedClicked(GtkButton* button, gpointer self) {
  static_cast<DriveSelector*>(self)->showMenu(GTK_WIDGET(button));
}

}  // namespace

// A menu from an earlier call is destroyed first, so the item fields refer to one menu at a time.
// The six kept items must exist before updateMenu runs, since it sets each of them without a null
// check.
GtkWidget* DriveSelector::createAdvancedButton() {
  destroyMenu();
  menu_ = gtk_menu_new();
  // The selector holds its own reference, so menu_ stays a valid object until destroyMenu gives it
  // up.
  g_object_ref_sink(menu_);
  informationItem_ = addItem<informationCommand>(menu_, _("_Information"), this);
  addItem<refreshCommand>(menu_, _("_Refresh List"), this);
  addSeparator(menu_);
  saveRawItem_ = addItem<saveRawData>(menu_, _("Save Raw Data"), this);
  restoreRawItem_ = addItem<restoreRawData>(menu_, _("Restore Raw Data"), this);
  addSeparator(menu_);
  GtkWidget* drivers = gtk_menu_item_new_with_mnemonic(_("_Software Drivers"));
  GtkWidget* driversMenu = gtk_menu_new();
  // New is not kept in a field because its sensitivity does not depend on the selected row; the
  // same goes for Refresh List.
  addItem<newDriverCommand>(driversMenu, _("_New"), this);
  editItem_ = addItem<editDriverCommand>(driversMenu, _("_Edit"), this);
  removeItem_ = addItem<removeDriverCommand>(driversMenu, _("_Remove"), this);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(drivers), driversMenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), drivers);
  createDirectoryItem_ = addItem<createDirectoryCommand>(menu_, _("Create Directory"), this);
  gtk_widget_show_all(menu_);

  // Moving the cursor updates the items even while the menu is closed. Without a view there is
  // nothing to follow, and showMenu still updates them before each popup.
  if (view_) g_signal_connect(view_, "cursor-changed", G_CALLBACK(onMenuCursorChanged), this);
  updateMenu();

  GtkWidget* button = gtk_button_new_with_mnemonic(_("_Advanced"));
  g_signal_connect(button, "clicked", G_CALLBACK(onAdvancedClicked), this);
  return button;
}

// Calling this without a menu does nothing. Destroying the menu takes its items and the submenu
// with it, so the item pointers are cleared too; updateMenu relies on menu_ alone to tell whether
// they can be used.
void DriveSelector::destroyMenu() {
  if (!menu_) return;
  gtk_widget_destroy(menu_);
  // The reference is dropped after the destroy, which keeps the object valid while it is being
  // taken apart.
  g_object_unref(menu_);
  menu_ = nullptr;
  informationItem_ = saveRawItem_ = restoreRawItem_ = editItem_ = removeItem_ = createDirectoryItem_ = nullptr;
}

void DriveSelector::showMenu(GtkWidget* button) {
  if (!menu_) return;
  updateMenu();
  // Mouse button 0 tells GTK that no held button opened the menu, since "clicked" can also come
  // from the keyboard. The event time is used for the input grab.
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, placeAtButton, button, 0, gtk_get_current_event_time());
  // FALSE means that no later item is searched for when the first one, Information, is
  // insensitive.
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu_), FALSE);
}

void DriveSelector::onMenuCursorChanged(GtkTreeView*, gpointer self) { static_cast<DriveSelector*>(self)->updateMenu(); }

// This can be called at any time; without a menu it returns at once. With no row selected the
// description is empty, and isCustomDriver is not asked about it.
void DriveSelector::updateMenu() {
  if (!menu_) return;
  const std::string description = getSelectedDescription();
  const std::string type = descriptionValue(description, "type");
  const bool custom = !description.empty() && isCustomDriver(description);
  gtk_widget_set_sensitive(informationItem_, !description.empty());
  gtk_widget_set_sensitive(saveRawItem_, isOneOf(type, {"drive", "partition", "floppy", "file", "range", "jbod",
                                                        "raid0", "raid5"}));
  // Range, JBOD and RAID rows are in the list for saving but not in this one, so their data can be
  // copied out but not restored from here.
  gtk_widget_set_sensitive(restoreRawItem_, isOneOf(type, {"drive", "partition", "floppy", "file"}));
  gtk_widget_set_sensitive(editItem_, custom);
  gtk_widget_set_sensitive(removeItem_, custom);
  gtk_widget_set_sensitive(createDirectoryItem_, isOneOf(type, {"partition", "floppy", "directory"}));
}

// The path is text made of ids, so it remains usable after fill replaces the rows, which a tree
// iterator might not. The selection has to follow the fill, and the menu is updated last to match
// the row that ended up selected.
void DriveSelector::refillAndSelect(const std::string& path) {
  fill(*descriptions_);
  selectPath(path);
  updateMenu();
}

// A listed device with the same id is passed over. The pointer refers into the list's vector, so
// adding or erasing an entry can invalidate it.
std::string* DriveSelector::findCustomDriver(const std::string& id) {
  for (std::string& description : descriptions_->items()) {
    if (isCustomDriver(description) && descriptionValue(description, "id") == id) return &description;
  }
  return nullptr;
}

void DriveSelector::refreshList() {
  if (!descriptions_) return;
  std::vector<std::string> fresh;
  // Without a lister, the fresh list stays empty.
  if (lister_) lister_->list("", &fresh);
  keepCustomDrivers(*descriptions_, fresh);
  // The argument is evaluated before the refill starts, so it still names the row selected in the
  // old tree.
  refillAndSelect(getSelectedPath());
}

void DriveSelector::newDriver() {
  if (!descriptions_) return;
  const std::string result = editor_ ? editor_(descriptions_, lister_, "", parent_)
                                     : editDriver(descriptions_, lister_, "", parent_);
  if (result.empty()) return;
  descriptions_->items().push_back(result);
  // A top-level row's path is just its encoded id. Encoding keeps an id that contains "|" from
  // being read as two levels.
  refillAndSelect(encodeDescriptionValue(descriptionValue(result, "id")));
}

// With its id kept, a driver is overwritten in place and holds its position in the list. Changing
// id "A" to "B" finds no "B", so the list ends up with both, "B" last and selected.
void DriveSelector::editSelectedDriver() {
  if (!descriptions_) return;
  const std::string* selected = findCustomDriver(descriptionValue(getSelectedDescription(), "id"));
  // The selected row must itself be a software driver; a device that merely shares its id with one
  // cannot be edited.
  if (!selected || !isCustomDriver(getSelectedDescription())) return;
  // The editor gets a copy, because it also receives the list and the pointer would not survive a
  // change to it. The entry is looked up again afterwards for the same reason.
  const std::string original = *selected;
  const std::string result = editor_ ? editor_(descriptions_, lister_, original, parent_)
                                     : editDriver(descriptions_, lister_, original, parent_);
  if (result.empty()) return;
  // A driver whose id was changed is added beside the old one, which stays.
  if (std::string* same = findCustomDriver(descriptionValue(result, "id"))) {
    *same = result;
  } else {
    descriptions_->items().push_back(result);
  }
  refillAndSelect(encodeDescriptionValue(descriptionValue(result, "id")));
}

void DriveSelector::removeSelectedDriver() {
  if (!descriptions_) return;
  const std::string description = getSelectedDescription();
  if (description.empty() || !isCustomDriver(description)) return;
  const std::string id = descriptionValue(description, "id");
  std::vector<std::string>& items = descriptions_->items();
  // The first software driver with this id is removed. The loop must end right after the erase,
  // which invalidates the iterator.
  for (auto item = items.begin(); item != items.end(); ++item) {
    if (isCustomDriver(*item) && descriptionValue(*item, "id") == id) {
      items.erase(item);
      break;
    }
  }
  // The old path is of no use here, since its row has just been removed, so another row is chosen.
  fill(*descriptions_);
  selectFirstUsable("");
  updateMenu();
}
