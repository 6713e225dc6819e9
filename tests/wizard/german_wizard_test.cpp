// The wizard and the browser of a program whose configuration says "Locale: de":
// the pages are found by their German titles and the file list shows German
// column headings, so a user who reads only German finds the way through.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/startup.h"
#include "browser_fixture.h"
#include "foundation/config.h"
#include "foundation/i18n.h"
#include "main_window_road.h"
#include "support/scoped_env.h"

namespace {

using main_window_road::browserPane;

TEST(GermanWizard, PagesAndBrowserColumnsSpeakGerman) {
  BrowsedVolume volume({{"NOTIZ.TXT", "erste Notiz\n"}, {"ZWEITE.TXT", "zweite\n"}});
  ASSERT_TRUE(volume.ok());
  std::vector<std::string> columns;
  {
    ScopedEnv language("LANGUAGE", nullptr);
    ScopedEnv all("LC_ALL", std::getenv("LC_ALL"));
    Config german;
    german.set("Locale", "de", false);
    applyLocaleSetting(german);
    // The road below looks for the translated titles; they must really be German.
    EXPECT_EQ(std::string(_("Select Source")), "Quelle wählen");
    EXPECT_EQ(std::string(_("Select Partition")), "Partition wählen");

    main_window_road::ProgramWindow program;
    ASSERT_TRUE(main_window_road::runWizard(program.frame, volume.image(), "FAT16"));
    GtkTreeView* files = browserPane(program.frame, 1);
    ASSERT_NE(files, nullptr);
    guitest::GuiDriver driver;
    driver.step("the browser in German", [&] { return gtk_widget_get_mapped(GTK_WIDGET(files)); });
    driver.runSteps();
    for (int i = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(files, i); ++i)
      columns.push_back(gtk_tree_view_column_get_title(column));
  }
  setlocale(LC_ALL, "");
  EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Größe (Bytes)", "Geändert", "Status  /  Technische Angaben"}));
}

}  // namespace
