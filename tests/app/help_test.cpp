/*
 * Checks how help topics become pages, working on a temporary language folder. The fixture points
 * the Locale singleton at that folder, load() passes an ID list through a Config to loadHelpIds,
 * and lookups then read the table this left behind. That table outlives a single load, so rows run
 * in sequence also show that a new list replaces the old one. The last test swaps the process-wide
 * opener to record what would be shown.
 */
#include "app/help.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "foundation/config.h"
#include "foundation/locale.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// A language folder with an English help page, and the user interface in that language.
class HelpTest : public ::testing::Test {
 protected:
  HelpTest() : folder_("quarvik help") {
    std::filesystem::create_directories(folder_.file("en"));
    std::ofstream(folder_.file("en/help.html")) << "<html></html>";
    // Both variables are locals of the constructor, so init() has to pick the language before the
    // body ends.
    ScopedEnv language("LANGUAGE", "en");
    ScopedEnv all("LC_ALL", "en");
    Locale::instance().init(folder_.path());
  }
  // The body runs before folder_ is destroyed, so Locale lets go of the path first.
  ~HelpTest() override { Locale::instance().init(""); }

  void load(const char* helpIds) {
    Config configuration;
    // Null leaves the entry out altogether, which is a different case from an empty list.
    if (helpIds) configuration.set("Help IDs", helpIds, false);
    loadHelpIds(configuration);
  }
  // The reference a topic resolves to, as "file#anchor" relative to the English folder.
  std::string reference(const std::string& topic) {
    HelpPage page;
    if (!findHelpPage(topic, page)) return "(none)";
    const std::string english = folder_.file("en/");
    EXPECT_EQ(page.path.compare(0, english.size(), english), 0) << page.path;
    // EXPECT_EQ does not stop the function; without the min, a path shorter than the prefix would
    // make substr throw.
    const std::string file = page.path.substr(std::min(english.size(), page.path.size()));
    return page.anchor.empty() ? file : file + "#" + page.anchor;
  }

  TempDir folder_;
};

TEST_F(HelpTest, HelpIdsAreTopicColonReferenceItems) {
  struct Case {
    const char* helpIds;
    std::map<std::string, std::string> expected;  // topic -> reference; "(none)" when unknown
    bool logged;
  };
  // A topic without a usable item falls back to the index page: in the third row "tree" and
  // "clone" are skipped and both give help.htm. Without an index item the lookup fails.
  const Case cases[] = {
      {"index:help.htm, tree : help.htm#tree",
       {{"index", "help.htm"}, {"tree", "help.htm#tree"}, {"filter", "help.htm"}},
       false},
      {"\tindex\t:\thelp.htm\t,scan:help.htm#scan,scan:other.htm#scan",
       {{"index", "help.htm"}, {"scan", "other.htm#scan"}},
       false},
      // No colon, and two colons (a drive letter), are both skipped.
      {"index:help.htm,tree,clone:C:\\help.htm#clone", {{"tree", "help.htm"}, {"clone", "help.htm"}}, true},
      {"tree:help.htm#tree", {{"tree", "help.htm#tree"}, {"index", "(none)"}, {"filter", "(none)"}}, false},
      {nullptr, {{"index", "(none)"}}, true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    load(c.helpIds);
    for (const auto& [topic, expected] : c.expected) {
      EXPECT_EQ(reference(topic), expected) << (c.helpIds ? c.helpIds : "(absent)") << " topic " << topic;
    }
    EXPECT_EQ(log.text().find("Help(71)") != std::string::npos, c.logged) << log.text();
  }
}

TEST_F(HelpTest, TheAddressIsTheEscapedFileUriWithTheAnchor) {
  load("index:help.html,tree:help.html#tree,missing:gone.html#x");
  HelpPage page;
  ASSERT_TRUE(findHelpPage("tree", page));
  EXPECT_TRUE(g_path_is_absolute(page.path.c_str()));
  // The folder's name holds a blank, which a URI cannot.
  const std::string folderUri = "file://" + std::string(g_get_tmp_dir()) + "/";
  EXPECT_EQ(page.address().compare(0, folderUri.size(), folderUri), 0) << page.address();
  EXPECT_NE(page.address().find("/quarvik%20help-"), std::string::npos) << page.address();
  EXPECT_EQ(page.address().substr(page.address().size() - 18), "/en/help.html#tree");

  // page still holds the anchor "tree", so the lookup must also clear it.
  ASSERT_TRUE(findHelpPage("index", page));
  EXPECT_EQ(page.address().substr(page.address().size() - 13), "/en/help.html") << "no anchor, no '#'";

  // A page missing in every language is still handed on, from the English folder.
  ASSERT_TRUE(findHelpPage("missing", page));
  EXPECT_EQ(page.path, folder_.file("en/gone.html"));
}

TEST_F(HelpTest, ShowHelpHandsTheTopicsPageToTheOpener) {
  load("index:help.html,filter:help.html#filter");
  std::string opened;
  HelpOpener previous = setHelpOpener([&](const HelpPage& page, std::string&) {
    opened += "[" + page.anchor + "]";
    return true;
  });
  showHelp(nullptr, "filter");
  showHelp(nullptr, "nonsense");
  load("");
  showHelp(nullptr, "filter");  // nothing known: nothing opens
  // The opener captures the local `opened` by reference, so it must be replaced before the test
  // returns.
  setHelpOpener(previous);
  EXPECT_EQ(opened, "[filter][]");
}

}  // namespace
