#pragma once
// The program's own GTK stock items, so that buttons and tree views name their
// label and icon by an id, and the icons every window of the program shows.
#include <gtk/gtk.h>

class Config;

namespace gtk {

// Stock ids of the program.
constexpr const char* kStockNext = "Next";
constexpr const char* kStockDirectory = "Directory";
constexpr const char* kStockDirectoryChecked = "DirectoryChecked";
constexpr const char* kStockFile = "File";
constexpr const char* kStockFileChecked = "FileChecked";
constexpr const char* kStockWizard = "Wizard";
constexpr const char* kStockRecover = "Recover";

// Registers the seven items, labels translated now, icons from GTK's own items
// or from pictures in the resource folder (a picture that does not load leaves
// its item without an icon). Call once, after the resource folder is set.
void registerStockItems();

// GTK's default icon list for all windows: the pictures named by "Program
// Window Icons" (comma-separated, below "Program Path"). A picture that does
// not load is logged and left out; without any, GTK's own icon stays.
void setDefaultWindowIcons(const Config& configuration);

void addIconFromFile(GtkIconFactory* factory, const char* stockId, const char* pictureName);
void addIconFromStock(GtkIconFactory* factory, const char* stockId, const char* builtInStockId);

}  // namespace gtk
