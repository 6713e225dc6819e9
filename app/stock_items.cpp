/*
 * Gives GTK the labels and icons behind the program's stock ids, and the default icons of its
 * windows. registerStockItems adds the labels, then fills a new icon factory from picture files or
 * from the icons of built-in items, and finally makes it a default factory. GTK keeps its own
 * references to what it is given, so the local ones are dropped after each handover.
 */
#include "app/stock_items.h"

#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/file_system.h"
#include "foundation/i18n.h"
#include "foundation/resource_folder.h"
#include "foundation/text.h"

namespace gtk {

void addIconFromFile(GtkIconFactory* factory, const char* stockId, const char* pictureName) {
  const std::string path = ResourceFolder::instance().filePath(pictureName);
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!picture) return;
  GtkIconSet* icons = gtk_icon_set_new_from_pixbuf(picture);
  gtk_icon_factory_add(factory, stockId, icons);
  gtk_icon_set_unref(icons);
  g_object_unref(picture);
}

void addIconFromStock(GtkIconFactory* factory, const char* stockId, const char* builtInStockId) {
  // The lookup lends the icon set without a reference for the caller, so nothing is released here,
  // unlike in addIconFromFile().
  if (GtkIconSet* icons = gtk_icon_factory_lookup_default(builtInStockId)) gtk_icon_factory_add(factory, stockId, icons);
}

void registerStockItems() {
  // gtk_stock_add copies the items, labels included, so translated texts may be temporaries.
  const GtkStockItem items[] = {
      {const_cast<gchar*>(kStockNext), _("_Next"), GdkModifierType(0), 0, nullptr},
      {const_cast<gchar*>(kStockDirectory), nullptr, GdkModifierType(0), 0, nullptr},
      {const_cast<gchar*>(kStockDirectoryChecked), nullptr, GdkModifierType(0), 0, nullptr},
      {const_cast<gchar*>(kStockFile), nullptr, GdkModifierType(0), 0, nullptr},
      {const_cast<gchar*>(kStockFileChecked), nullptr, GdkModifierType(0), 0, nullptr},
      {const_cast<gchar*>(kStockWizard), _("Wizard"), GdkModifierType(0), 0, nullptr},
      {const_cast<gchar*>(kStockRecover), _("_Recover"), GdkModifierType(0), 0, nullptr},
  };
  gtk_stock_add(items, G_N_ELEMENTS(items));

  GtkIconFactory* factory = gtk_icon_factory_new();
  addIconFromStock(factory, kStockNext, GTK_STOCK_GO_FORWARD);
  addIconFromFile(factory, kStockDirectory, "Directory.png");
  addIconFromFile(factory, kStockDirectoryChecked, "DirectoryChecked.png");
  addIconFromFile(factory, kStockFile, "File.png");
  addIconFromFile(factory, kStockFileChecked, "FileChecked.png");
  addIconFromStock(factory, kStockWizard, GTK_STOCK_GO_FORWARD);
  addIconFromStock(factory, kStockRecover, GTK_STOCK_SAVE);
  // Only now can a widget find these icons by stock id alone, since GTK searches its default
  // factories for them.
  gtk_icon_factory_add_default(factory);
  g_object_unref(factory);
}

// "Program Path" must already be stored, as loadProgramConfiguration() does; the picture names are
// taken relative to it.
void setDefaultWindowIcons(const Config& configuration) {
  std::vector<std::string> names;
  split(configuration.value("Program Window Icons", ""), names, ',');
  const std::string folder = configuration.value("Program Path", "");
  GList* icons = nullptr;
  for (const std::string& name : names) {
    // Blanks around the commas are dropped: "a.png, b.png" splits into "a.png" and " b.png", and
    // the second would name no file with its space.
    const std::string path = buildFileName(folder.c_str(), trim(name, " \t").c_str());
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    } else {
      *debugLog << "StockItems(64): " << path << '\n';
    }
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  // GTK holds the pictures by references of its own, so the list goes together with ours; an empty
  // list is a null pointer, which is fine here.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace gtk
