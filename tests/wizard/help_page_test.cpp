// The help pages describe the program as it is: every "Menu > Item" a page names
// is a command the main window carries out under that name in the page's
// language, and every place it or the program's windows point into exists on it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/commands.h"
#include "app/main_frame.h"
#include "app/startup.h"
#include "foundation/config.h"
#include "main_window_road.h"
#include "support/scoped_env.h"
#include "wizard/browser_commands.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string helpPage(const std::string& language = "en") {
  return readFile(std::string(QUARVIK_SOURCE_DIR) + "/lib/locale/" + language + "/help.html");
}

// A menu label as shown: translated through the program's catalogue, the stock
// item's label for a stock entry, mnemonics dropped.
std::string shownLabel(const char* label, bool stock) {
  std::string text = stock ? label : dgettext(kTextDomain, label);
  GtkStockItem item;
  if (stock && gtk_stock_lookup(label, &item)) text = item.label;
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
  return text;
}

std::set<std::string> matches(const std::string& text, const char* pattern) {
  std::set<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST(HelpPage, EveryMenuCommandItNamesIsOneTheProgramCarriesOut) {
  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;

  // Each page against the menus as the program shows them in its language.
  for (const char* language : {"en", "de"}) {
    const std::string page = helpPage(language);
    ASSERT_FALSE(page.empty()) << language;
    ScopedEnv languageVariable("LANGUAGE", language);
    setlocale(LC_ALL, "");  // gettext forgets the texts it found for the language before

    const std::regex named("<b>([^<>]+) &gt; ([^<>]+)</b>");
    int count = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), named); it != std::sregex_iterator(); ++it) {
      std::string menuName = (*it)[1].str(), itemName = (*it)[2].str();
      for (std::string* text : {&menuName, &itemName}) {
        for (char& c : *text) c = c == '\n' ? ' ' : c;
      }
      ++count;
      bool listed = false;
      for (const Menu& menu : mainMenus()) {
        if (shownLabel(menu.label, false) != menuName) continue;
        for (const MenuEntry& entry : menu.entries) {
          if (shownLabel(entry.label, entry.stock) != itemName) continue;
          listed = true;
          EXPECT_TRUE(frame.commandAvailable(entry.id)) << language << ": " << menuName << " > " << itemName
                                                        << " does nothing";
        }
      }
      EXPECT_TRUE(listed) << language << ": " << menuName << " > " << itemName << " is no menu entry";
    }
    EXPECT_GE(count, 5) << language;
  }
  setlocale(LC_ALL, "");
}

TEST(HelpPage, EveryPlaceThePageAndTheWindowsPointToIsOnIt) {
  const std::set<std::string> englishIds = matches(helpPage(), "id=\"([^\"]+)\"");
  // Each language's page opens at the same topics as the English one.
  for (const char* language : {"en", "de"}) {
    const std::string page = helpPage(language);
    ASSERT_FALSE(page.empty()) << language;
    const std::set<std::string> ids = matches(page, "id=\"([^\"]+)\"");
    std::set<std::string> wanted = matches(page, "href=\"#([^\"]+)\"");
    wanted.insert(englishIds.begin(), englishIds.end());
    // The topics the wizard's pages and the main window open with F1.
    for (const char* topic : {"index", "source", "scan", "partition", "tree", "filter", "support"}) wanted.insert(topic);
    for (const std::string& anchor : wanted) EXPECT_TRUE(ids.count(anchor)) << language << ": " << anchor;
  }
}

}  // namespace
