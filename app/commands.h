#pragma once
// The commands of the main window: where each appears (menu, accelerator, tool
// bar) and the function that carries it out. Each command's work lives in a
// file of its own; the main window only dispatches.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <vector>

class MainFrame;

enum class CommandId {
  kWizard,
  kPreferences,
  kQuit,
  kSelectPartition,
  kRecover,
  kSaveScan,
  kSaveDebug,
  kFindFile,
  kFindNextFile,
  kSelectFilesByMask,
  kFilterFiles,
  kViewFile,
  kClone,
  kInformation,
  kFileList,
  kProperties,
  kAddressMap,
  kHelp,
  kSupport,
  kAbout,
  kCount
};

struct Command {
  CommandId id;
  // Carries the command out; null while the part of the program it serves is
  // not there yet, and the command then stays insensitive.
  void (*run)(MainFrame& frame);
  // Works on the browser of the current tree; explains itself without one.
  bool needsView;
  // Reads or changes the scan state or the tree: not while other work runs.
  bool touchesScanState;
};

const Command& command(CommandId id);

// How one entry of a menu looks.
struct MenuEntry {
  CommandId id;
  const char* label;       // a mnemonic label, or a stock id when `stock` is set
  bool stock;
  const char* image;       // stock image of an image item with a label, or null
  guint key;               // 0: none (a stock item brings its own)
  GdkModifierType modifiers;
  bool separatorBefore;
};

struct Menu {
  const char* label;
  std::vector<MenuEntry> entries;
};

// The menus in the order of the menu bar.
const std::vector<Menu>& mainMenus();

struct ToolEntry {
  CommandId id;
  const char* stockId;
  const char* tooltip;
};

// The tool buttons in the order of the tool bar.
const std::vector<ToolEntry>& mainTools();

// The commands' work, each in its own file.
void quitCommand(MainFrame& frame);
void saveDebugCommand(MainFrame& frame);
void preferencesCommand(MainFrame& frame);
void helpCommand(MainFrame& frame);
void supportCommand(MainFrame& frame);
void aboutCommand(MainFrame& frame);
