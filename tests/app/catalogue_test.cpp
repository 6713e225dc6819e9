// The message catalogues of po/ against the texts the sources mark for
// translation, with the template made afresh by scripts/update-translations:
// every marked text is there, translated and not fuzzy, and a translation keeps
// what the program fills in or GTK reads (placeholders, line breaks, markup
// tags, the mnemonic's underscore).
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/temp_dir.h"

namespace {

const std::string kSource = QUARVIK_SOURCE_DIR;

std::vector<std::string> catalogues() {
  std::vector<std::string> paths;
  GDir* dir = g_dir_open((kSource + "/po").c_str(), 0, nullptr);
  if (!dir) return paths;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_suffix(name, ".po")) paths.push_back(kSource + "/po/" + name);
  }
  g_dir_close(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The template written by the script, its header left out (the part a run
// on another day or machine may change).
std::string entriesOf(const std::string& pot) {
  const std::string::size_type end = pot.find("\n\n");
  return end == std::string::npos ? pot : pot.substr(end + 2);
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(catalogues().empty());
    ASSERT_EQ(commandStatus(shellQuote(kSource + "/scripts/update-translations") + " --template " +
                            shellQuote(template_)),
              0);
  }
  TempDir folder_;
  const std::string template_ = folder_.file("quarvik.pot");
};

TEST_F(CatalogueTest, TheCheckedInTemplateIsCurrent) {
  EXPECT_EQ(entriesOf(readFile(template_)), entriesOf(readFile(kSource + "/po/quarvik.pot")))
      << "run scripts/update-translations";
}

TEST_F(CatalogueTest, HoldsEveryMarkedTextTranslatedAndNoneFuzzy) {
  for (const std::string& po : catalogues()) {
    SCOPED_TRACE(po);
    // msgcmp counts an untranslated or fuzzy entry as missing.
    const std::string missing = commandOutput("msgcmp " + shellQuote(po) + ' ' + shellQuote(template_) + " 2>&1");
    EXPECT_EQ(commandStatus("msgcmp " + shellQuote(po) + ' ' + shellQuote(template_) + " >/dev/null 2>&1"), 0)
        << missing;
    EXPECT_EQ(commandOutput("msgattrib --untranslated --no-obsolete --no-wrap " + shellQuote(po)), "");
    EXPECT_EQ(commandOutput("msgattrib --only-fuzzy --no-obsolete --no-wrap " + shellQuote(po)), "");
  }
}

// One entry of a catalogue: the texts with their escapes undone.
struct Entry {
  std::string id;
  std::string idPlural;
  std::vector<std::string> translations;
};

std::string unescape(const std::string& quoted) {
  gchar* text = g_strcompress(quoted.c_str());
  std::string result = text;
  g_free(text);
  return result;
}

// The live entries of a catalogue (obsolete ones and the header left out).
std::vector<Entry> parseCatalogue(const std::string& text) {
  std::vector<Entry> entries;
  std::istringstream in(text);
  std::string line;
  std::string* target = nullptr;
  static const std::regex keyword(R"re(^(msgid|msgid_plural|msgstr(\[\d+\])?) "(.*)"$)re");
  static const std::regex continuation(R"re(^"(.*)"$)re");
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, keyword)) {
      const std::string word = match[1];
      if (word == "msgid") {
        entries.emplace_back();
        target = &entries.back().id;
      } else if (entries.empty()) {
        target = nullptr;
      } else if (word == "msgid_plural") {
        target = &entries.back().idPlural;
      } else {
        entries.back().translations.emplace_back();
        target = &entries.back().translations.back();
      }
      if (target) *target += unescape(match[3]);
    } else if (target && std::regex_match(line, match, continuation)) {
      *target += unescape(match[1]);
    } else {
      target = nullptr;
    }
  }
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.id.empty(); }),
                entries.end());
  return entries;
}

// What a translation must keep of its original, in a form to compare.
std::string essentials(const std::string& text) {
  std::vector<std::string> parts;
  static const std::regex kept(R"(%\d|<[^>]*>|\n|_)");
  for (std::sregex_iterator i(text.begin(), text.end(), kept), end; i != end; ++i) parts.push_back(i->str());
  // Placeholders may change their order; tags and line breaks may not.
  std::vector<std::string> placeholders, rest;
  for (const std::string& part : parts) (part[0] == '%' ? placeholders : rest).push_back(part);
  std::sort(placeholders.begin(), placeholders.end());
  std::string result;
  for (const std::string& part : placeholders) result += part + ' ';
  result += "|";
  for (const std::string& part : rest) result += (part == "\n" ? "\\n" : part) + ' ';
  return result;
}

TEST(Catalogue, TranslationsKeepPlaceholdersLineBreaksMarkupAndTheMnemonic) {
  for (const std::string& po : catalogues()) {
    SCOPED_TRACE(po);
    const std::vector<Entry> entries = parseCatalogue(readFile(po));
    EXPECT_GT(entries.size(), 100u);
    for (const Entry& entry : entries) {
      for (size_t n = 0; n < entry.translations.size(); ++n) {
        const std::string& translation = entry.translations[n];
        if (translation.empty()) continue;  // the completeness test reports it
        // The plural's own placeholders for the other forms.
        const std::string& original = (n > 0 && !entry.idPlural.empty()) ? entry.idPlural : entry.id;
        EXPECT_EQ(essentials(translation), essentials(original)) << original << "\n  ->\n" << translation;
        const std::string::size_type mnemonic = translation.find('_');
        if (mnemonic != std::string::npos && original.find('_') != std::string::npos &&
            g_unichar_isalpha(g_utf8_get_char(original.c_str() + original.find('_') + 1))) {
          EXPECT_TRUE(mnemonic + 1 < translation.size() &&
                      g_unichar_isalnum(g_utf8_get_char(translation.c_str() + mnemonic + 1)))
              << "the mnemonic underlines no letter: " << translation;
        }
      }
    }
  }
}

}  // namespace
