// The drive selector's Advanced menu, the Driver Editor, Select Component,
// Preferences and the clone page in German: they show the catalogue's texts, and
// no two labels of one menu or dialog (GTK's own stock buttons included) share a
// mnemonic key.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/preferences_dialog.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "foundation/preferences.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "drives_page_run.h"
#include "table_lister.h"
#include "wizard/wizard.h"
#include "wizard/wizard_page_clone.h"
#include "wizard/wizard_page_drives.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Gettext reads LANGUAGE again once the locale is set anew; the test programs
// run in C.UTF-8, which lets it.
struct German {
  // The member is initialised before the body runs, so LANGUAGE is already "de" when setlocale
  // makes gettext look again.
  German() : language(std::in_place, "LANGUAGE", "de") { setlocale(LC_ALL, ""); }
  ~German() {
    // Members are destroyed only after the destructor's body. Resetting by hand puts LANGUAGE back
    // first, so the setlocale call below takes effect with the old value.
    language.reset();
    setlocale(LC_ALL, "");
  }
  // Optional so that the destructor can end it early; std::in_place builds it inside without a
  // copy or move.
  std::optional<ScopedEnv> language;
};

// The labels a dialog shows now, each of which may carry a mnemonic.
std::vector<GtkWidget*> shownLabels(GtkWidget* root) {
  std::vector<GtkWidget*> labels;
  for (GtkWidget* widget : guitest::allWidgets(root)) {
    // A label inside a closed expander is not mapped and is left out, so a test must open whatever
    // it wants compared before it calls this.
    if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) labels.push_back(widget);
  }
  return labels;
}

// The id matches the key under which the test's lister gives this disk's children.
const std::string kDisk = "type=drive|id=/dev/sdx|serial=SER9|size=1000000000";
const std::string kRaid = "type=raid5|id=R5|custom=|size=2048|components=a,b,c|blockSize=512";

// The steps are queued first and play out while the page runs at the end. A step returns false as
// long as its window or widget is not there yet, and each one leaves the dialogs in the state the
// next one expects.
TEST(GermanDialogs, AdvancedMenuDriverEditorAndSelectComponent) {
  German german;
  TableLister lister;
  // The empty key is the top level, which lists the disk; the disk itself has no children.
  lister.children[""] = {kDisk};
  lister.children["/dev/sdx"] = {};
  DescriptionList descriptions;
  descriptions.items() = {kRaid};
  ScanState state;
  DrivesPageRun run(state, descriptions, lister);
  // Declared outside the steps because the step that finds them and the later one that uses them
  // share them by reference.
  GtkWidget* menu = nullptr;
  GtkWidget* drivers = nullptr;
  GuiDriver driver;
  driver.step("the Advanced button", [&] {
    if (!findWindow("Quelle wählen")) return false;
    GtkWidget* button = guitest::findByLabel(GTK_WIDGET(run.wizard.getWindow()), "_Erweitert");
    if (!button) return false;
    // R5 is the id in kRaid, so the menu opens with the RAID set selected.
    run.page.selector().selectPath("R5");
    return driver.click(button);
  });
  driver.step("the menu", [&] {
    menu = run.page.selector().menu();
    if (!menu || !gtk_widget_get_mapped(menu)) return false;
    EXPECT_EQ(guitest::menuItemLabels(menu),
              (std::vector<std::string>{"_Informationen", "Liste _aktualisieren", "Rohdaten speichern",
                                        "Rohdaten zurückschreiben", "_Softwaretreiber", "Verzeichnis anlegen"}));
    // The letter after the underscore is the key. Here the keys are I, a and S, which differ, and
    // the three entries without an underscore cannot clash.
    EXPECT_EQ(guitest::mnemonicClashes(guitest::menuItemLabelWidgets(menu)), std::vector<std::string>());
    drivers = guitest::findByLabel(menu, "_Softwaretreiber");
    GtkWidget* submenu = drivers ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(drivers)) : nullptr;
    EXPECT_NE(submenu, nullptr);
    if (!submenu) return true;
    EXPECT_EQ(guitest::menuItemLabels(submenu), (std::vector<std::string>{"_Neu", "_Bearbeiten", "_Entfernen"}));
    EXPECT_EQ(guitest::mnemonicClashes(guitest::menuItemLabelWidgets(submenu)), std::vector<std::string>());
    // Selecting the item makes GTK open its submenu; the next step waits until that is mapped.
    driver.act([&] { gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), drivers); });
    return true;
  });
  driver.step("the Software Drivers menu", [&] {
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(drivers));
    if (!gtk_widget_get_mapped(submenu)) return false;
    driver.screenshot("advanced-menu", false, true);
    GtkWidget* item = guitest::findByLabel(submenu, "_Neu");
    // The menu is closed before the command starts, because the command opens a dialog. The item
    // is captured by value, so the action does not depend on this step's local variables.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    driver.act([item] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); });
    return true;
  });
  driver.step("the Driver Editor with a RAID 5 set", [&] {
    GtkWindow* editor = findWindow("Treiber-Editor");
    GtkWidget* type = editor ? guitest::findField(GTK_WIDGET(editor), "_Typ:") : nullptr;
    if (!type) return false;
    // Entry 3 of the type list is the RAID 5 set. Its fields are looked for in a step of their
    // own, which waits until the block size is on screen.
    gtk_combo_box_set_active(GTK_COMBO_BOX(type), 3);
    return true;
  });
  driver.step("the Driver Editor in German", [&] {
    GtkWindow* editor = findWindow("Treiber-Editor");
    GtkWidget* blockSize = editor ? guitest::findField(GTK_WIDGET(editor), "Blockgröße:") : nullptr;
    if (!blockSize || !gtk_widget_get_mapped(blockSize)) return false;
    // Labels are collected only now, with the RAID fields mapped, so their mnemonics are compared
    // with those of the other fields and the buttons.
    EXPECT_EQ(guitest::mnemonicClashes(shownLabels(GTK_WIDGET(editor))), std::vector<std::string>());
    return driver.clickIn("Treiber-Editor", "Komponente _hinzufügen");
  });
  driver.step("Select Component in German", [&] {
    GtkWindow* select = findWindow("Komponente wählen");
    if (!select) return false;
    EXPECT_EQ(guitest::mnemonicClashes(shownLabels(GTK_WIDGET(select))), std::vector<std::string>());
    // The button is named by its stock id, so the test does not depend on GTK's own translation of
    // Cancel.
    return driver.clickIn("Komponente wählen", GTK_STOCK_CANCEL);
  });
  driver.step("cancel the editor", [&] {
    // Select Component opened from the editor, so it must be gone before the editor's Cancel is
    // clicked.
    return !findWindow("Komponente wählen") && driver.clickIn("Treiber-Editor", GTK_STOCK_CANCEL);
  });
  driver.step("close", [&] { return !findWindow("Treiber-Editor") && driver.closeWindow(run.wizard.getWindow()); });
  driver.run([&] { run.page.run(); });
  // The disk comes from the lister and the RAID set was there from the start. Opening and
  // cancelling the editor must leave just these two.
  EXPECT_EQ(descriptions.items(), (std::vector<std::string>{kDisk, kRaid})) << "a cancelled editor adds nothing";
}

TEST(GermanDialogs, Preferences) {
  German german;
  // The preferences are one instance shared by the whole program. They are reset before the test
  // so that it starts from defaults, and after it so that nothing leaks into others.
  Preferences::resetForTests();
  GuiDriver driver;
  driver.step("Preferences opened out", [&] {
    GtkWindow* dialog = findWindow("Einstellungen");
    if (!dialog) return false;
    for (GtkWidget* widget : guitest::allWidgets(GTK_WIDGET(dialog))) {
      // Labels inside a closed expander are not mapped and would escape the clash check.
      if (GTK_IS_EXPANDER(widget)) gtk_expander_set_expanded(GTK_EXPANDER(widget), TRUE);
    }
    return true;
  });
  driver.step("Preferences in German", [&] {
    GtkWindow* dialog = findWindow("Einstellungen");
    // This field serves as the sign that the expanders have really opened, which takes effect only
    // after the step above has returned.
    GtkWidget* arj = dialog ? guitest::findField(GTK_WIDGET(dialog), "ARJ-Name") : nullptr;
    if (!arj || !gtk_widget_get_mapped(arj)) return false;
    EXPECT_EQ(guitest::mnemonicClashes(shownLabels(GTK_WIDGET(dialog))), std::vector<std::string>());
    return driver.clickIn("Einstellungen", GTK_STOCK_CANCEL);
  });
  driver.run([&] { gtk::preferencesDialog(nullptr, Preferences::instance()); });
  Preferences::resetForTests();
}

// The clone page over a source image, and the question before the copy, answered No.
TEST(GermanDialogs, ClonePage) {
  German german;
  TempDir folder("quarvik-clone");
  const std::string source = folder.file("source.img");
  const std::string copy = folder.file("copy.img");
  // Each image is 64 sectors of 512 bytes, 32768 in all. The two fill letters differ, so even one
  // copied sector would show. The unnamed stream closes at the end of the statement, so the data
  // is written before the image is opened.
  std::ofstream(source, std::ios::binary) << std::string(64 * 512, 'q');
  std::ofstream(copy, std::ios::binary) << std::string(64 * 512, 'c');
  ScanState state;
  gtk::Wizard wizard(nullptr);
  gtk::Interface ui(wizard.getWindow());
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(source).c_str(), &ui, 0);
  ASSERT_TRUE(reader);
  // release() hands the reader to the counted pointer; otherwise the unique_ptr would delete it as
  // well.
  state.setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  Destination destination(&ui, &state, nullptr, nullptr);
  destination.set(fileDescription(copy) + "|ok=|", copy, copy);
  gtk::WizardPageClone page(&wizard, &state, &destination);
  GuiDriver driver;
  driver.step("the clone page in German", [&] {
    GtkWindow* window = findWindow("Klonen");
    if (!window) return false;
    for (const char* caption : {"Quelle", "Ziel", "Start-LBA:", "Sektoren:"}) {
      EXPECT_NE(guitest::findByLabel(GTK_WIDGET(window), caption), nullptr) << caption;
    }
    // Next does not copy at once: it brings up the warning that the following step answers.
    return driver.clickIn("Klonen", gtk::kStockNext);
  });
  driver.step("the question before the copy", [&] {
    GtkWindow* box = findWindow("Warnung");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), "Dieser Vorgang zerstört Daten auf dem Ziel.\n\nMöchten Sie wirklich fortfahren?");
    return driver.clickIn("Warnung", GTK_STOCK_NO);
  });
  driver.step("close", [&] { return !findWindow("Warnung") && driver.closeWindow(wizard.getWindow()); });
  driver.run([&] { page.run(); });
  // Read only after the page has finished, so that a write at any time during the run would be
  // caught.
  std::ifstream in(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            std::string(64 * 512, 'c'))
      << "No writes nothing";
}

}  // namespace
