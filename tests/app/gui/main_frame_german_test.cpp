// The main window of a program whose configuration says "Locale: de": the
// setting applied as start-up applies it, the window built, and its menus read
// back as the user sees them.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/startup.h"
#include "foundation/config.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/scoped_env.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
  std::vector<GtkWidget*> children;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = list; child; child = child->next) {
    if (!GTK_IS_SEPARATOR_MENU_ITEM(child->data)) children.push_back(GTK_WIDGET(child->data));
  }
  g_list_free(list);
  return children;
}

// The label as written, with its "_" (a stock item's label is its stock id).
std::string rawLabel(GtkWidget* item) {
  const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return label ? label : "";
}

// The items sharing the key of another item of the same menu.
std::vector<std::string> mnemonicClashes(const std::vector<GtkWidget*>& items) {
  std::map<guint, std::string> keys;
  std::vector<std::string> clashes;
  for (GtkWidget* item : items) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (!GTK_IS_LABEL(child)) continue;
    const guint key = gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(child)));
    if (key == GDK_VoidSymbol) continue;
    const auto [known, added] = keys.emplace(key, rawLabel(item));
    if (!added) clashes.push_back(known->second + " / " + rawLabel(item));
  }
  return clashes;
}

TEST(MainFrameGerman, LocaleDeShowsGermanMenusWithoutClashingMnemonics) {
  std::vector<std::string> titles;
  std::map<std::string, std::vector<std::string>> items;
  {
    ScopedEnv language("LANGUAGE", nullptr);
    ScopedEnv all("LC_ALL", std::getenv("LC_ALL"));
    Config configuration;
    configuration.set("Program Name", "Quarvik", false);
    configuration.set("Locale", "de", false);
    applyLocaleSetting(configuration);

    MainFrame frame(configuration);
    GuiDriver driver;
    GtkWidget* bar = nullptr;
    driver.step("the main window is up", [&] {
      GtkWindow* window = findWindow("Quarvik");
      if (!window) return false;
      bar = guitest::findByType(GTK_WIDGET(window), GTK_TYPE_MENU_BAR);
      EXPECT_EQ(guitest::textOf(guitest::findByLabel(frame.contentFrame(), "_Assistent")), "Assistent");
      return bar != nullptr;
    });
    driver.step("the main window in German", [&] {
      for (GtkWidget* title : childrenOf(bar)) {
        titles.push_back(rawLabel(title));
        GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
        for (GtkWidget* item : childrenOf(menu)) items[titles.back()].push_back(rawLabel(item));
        EXPECT_EQ(mnemonicClashes(childrenOf(menu)), std::vector<std::string>()) << titles.back();
      }
      EXPECT_EQ(mnemonicClashes(childrenOf(bar)), std::vector<std::string>());
      GtkWidget* tools = guitest::findByLabel(bar, "_Werkzeuge");
      EXPECT_NE(tools, nullptr);
      if (tools) driver.act([bar, tools] { gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), tools); });
      return true;
    });
    // The picture shows the menu's items as well.
    driver.step("the Tools menu in German", [&] {
      GtkWidget* tools = guitest::findByLabel(bar, "_Werkzeuge");
      GtkWidget* menu = tools ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(tools)) : nullptr;
      return menu && gtk_widget_get_mapped(menu);
    });
    driver.step("close it", [&] {
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
      return true;
    });
    driver.runSteps();
  }
  setlocale(LC_ALL, "");

  EXPECT_EQ(titles, (std::vector<std::string>{"_Datei", "_Optionen", "_Werkzeuge", "_Bericht", "_Hilfe"}));
  EXPECT_EQ(items["_Datei"], (std::vector<std::string>{"_Assistent", GTK_STOCK_PREFERENCES, GTK_STOCK_QUIT}));
  EXPECT_EQ(items["_Optionen"], (std::vector<std::string>{"_Partition wählen", "_Wiederherstellen", "Suche _speichern",
                                                          "Diagnoseprotokoll speichern"}));
  EXPECT_EQ(items["_Werkzeuge"],
            (std::vector<std::string>{"Datei _suchen", "_Nächste Datei suchen", "Dateien nach _Maske auswählen",
                                      "Dateien nach Status _filtern", "Datei _ansehen", "_Klonen"}));
  EXPECT_EQ(items["_Bericht"],
            (std::vector<std::string>{"Datei-/Ordner_informationen anzeigen", "Datei-/Ordner_liste anzeigen",
                                      "Datei-/Ordner_eigenschaften anzeigen", "_Adress-/LBA-Zuordnung anzeigen"}));
  EXPECT_EQ(items["_Hilfe"], (std::vector<std::string>{"_F1-Hilfe", "Software-_Unterstützung", "_Über"}));
}

}  // namespace
