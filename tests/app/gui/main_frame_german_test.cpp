// The main window of a program whose configuration says "Locale: de": the
// setting applied as start-up applies it, the window built, and its menus read
// back as the user sees them.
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

std::vector<GtkWidget*> itemsOf(GtkWidget* menuShell) {
  std::vector<GtkWidget*> items;
  // The list is a copy that the caller frees; the widgets in it still belong to the menu.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menuShell));
  for (GList* child = children; child; child = child->next) items.push_back(GTK_WIDGET(child->data));
  g_list_free(children);
  return items;
}

TEST(MainFrameGerman, LocaleDeShowsGermanMenusWithoutClashingMnemonics) {
  // Both outlive the block below, so the labels are compared after the window and the German
  // settings are gone.
  std::vector<std::string> titles;
  std::map<std::string, std::vector<std::string>> items;
  {
    // For gettext LANGUAGE goes before the locale, so a value from the tester's environment could
    // choose another translation.
    ScopedEnv language("LANGUAGE", nullptr);
    // Sets the variable to the value it already has. The point is the end of the block, which puts
    // that value back whatever the locale setting did to it.
    ScopedEnv all("LC_ALL", std::getenv("LC_ALL"));
    Config configuration;
    configuration.set("Program Name", "Quarvik", false);
    configuration.set("Locale", "de", false);
    // Has to come before the frame is built, since the labels are made with the locale then in
    // force.
    applyLocaleSetting(configuration);

    MainFrame frame(configuration);
    GuiDriver driver;
    // Filled in by the first step and used by the later ones; it stays valid as long as the frame.
    GtkWidget* bar = nullptr;
    driver.step("the main window is up", [&] {
      GtkWindow* window = findWindow("Quarvik");
      if (!window) return false;
      bar = guitest::findByType(GTK_WIDGET(window), GTK_TYPE_MENU_BAR);
      EXPECT_EQ(guitest::textOf(guitest::findByLabel(frame.contentFrame(), "_Assistent")), "Assistent");
      return bar != nullptr;
    });
    driver.step("the main window in German", [&] {
      titles = guitest::menuItemLabels(bar);
      for (GtkWidget* title : itemsOf(bar)) {
        GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
        // The raw label with its underscore is the key, as in "_Datei" below.
        const std::string name = gtk_menu_item_get_label(GTK_MENU_ITEM(title));
        items[name] = guitest::menuItemLabels(menu);
        // Each menu is checked by itself, because the same letter may serve in two different
        // menus. Comparing with an empty list makes a failure print the clashing labels.
        EXPECT_EQ(guitest::mnemonicClashes(guitest::menuItemLabelWidgets(menu)), std::vector<std::string>()) << name;
      }
      EXPECT_EQ(guitest::mnemonicClashes(guitest::menuItemLabelWidgets(bar)), std::vector<std::string>());
      GtkWidget* tools = guitest::findByLabel(bar, "_Werkzeuge");
      EXPECT_NE(tools, nullptr);
      // Selecting the title opens its menu; the next step waits until that menu is mapped.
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
      // An open menu holds the input grab, so it is closed before the frame is destroyed.
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
      return true;
    });
    driver.runSteps();
  }
  // Must follow the block: the locale is read from the environment, which the guards have restored
  // by now.
  setlocale(LC_ALL, "");

  EXPECT_EQ(titles, (std::vector<std::string>{"_Datei", "_Optionen", "_Werkzeuge", "_Bericht", "_Hilfe"}));
  // Stock items read back as their stock ids, not as German text. A menu missing from the map
  // would give an empty list and fail the comparison.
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
