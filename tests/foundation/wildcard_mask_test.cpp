/*
 * Compares WildcardMask with bash, which serves as the reference for what a pattern matches. For
 * each table row both strings are lower-cased, bash is started to evaluate its own pattern test,
 * and the exit status becomes the expected answer. Bash has no part in the cases with cut UTF-8 or
 * null pointers, where the expected answers are written out.
 */
#include "foundation/wildcard_mask.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

// g_utf8_strdown hands over newly allocated memory, so the text is copied into the result before
// g_free.
std::string lower(const std::string& text) {
  gchar* down = g_utf8_strdown(text.c_str(), -1);
  std::string result = down;
  g_free(down);
  return result;
}

// Whether bash's [[ name == pattern ]] matches, with both lower-cased.
bool bashMatches(const std::string& name, const std::string& pattern) {
  const std::string lowerName = lower(name);
  const std::string lowerPattern = lower(pattern);
  // After a -c script the next argument becomes $0, so the second "bash" fills that slot and the
  // name and pattern arrive as $1 and $2. $2 stays unquoted because bash would compare a quoted
  // right side literally.
  const gchar* argv[] = {"bash", "-c", "[[ $1 == $2 ]]", "bash", lowerName.c_str(), lowerPattern.c_str(), nullptr};
  // The UTF-8 locale makes ? stand for one character, not one byte: caf?.doc has to cover a
  // two-byte letter.
  const gchar* envp[] = {"LC_ALL=C.UTF-8", nullptr};
  gint status = -1;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                                    G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                                    &error);
  if (!ran) {
    ADD_FAILURE() << "bash: " << error->message;
    g_clear_error(&error);
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status));
  // Bash's [[ ]] gives 0 for a match and 1 for none; a higher status means the test itself failed.
  EXPECT_LE(WEXITSTATUS(status), 1);
  return WEXITSTATUS(status) == 0;
}

TEST(WildcardMask, MatchesLikeBashIgnoringCase) {
  struct Case {
    std::string name;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"Report.TXT", "*.txt"},     {"report.txt", "*.TXT"},    {"report.txt.bak", "*.txt"},
      {"photo1.jpg", "photo?.jpg"}, {"photo12.jpg", "photo?.jpg"}, {"photo.jpg", "photo?.jpg"},
      {"", "*"},                   {"", "?"},                  {"", ""},
      {"abc", ""},                 {"abc", "abc"},             {"abcd", "abc"},
      {"abc", "a*c"},              {"ac", "a*c"},              {"abcbc", "a*bc"},
      {"a.b.c", "*.*"},            {"noext", "*.*"},           {"dir/file", "*file"},
      {".hidden", "*"},            {"CAF\xC3\x89.doc", "caf?.doc"}, {"\xC3\x85ngstr\xC3\xB6m", "\xC3\xA5*M"},
      {"xyz", "???"},              {"xy", "???"},              {"aaa", "*a*a*a*"},
      {"aa", "*a*a*a*"},           {"mississippi", "m*ss*pi"}, {"mississippi", "m*ss*ppx"},
  };
  for (const Case& c : cases) {
    WildcardMask mask(c.pattern.c_str());
    EXPECT_EQ(mask.matches(c.name.c_str()), bashMatches(c.name, c.pattern))
        << "name '" << c.name << "' pattern '" << c.pattern << "'";
  }
}

TEST(WildcardMask, BrokenTextIsSafe) {
  WildcardMask any("abc*");
  EXPECT_TRUE(any.matches("abc\xF0"));  // cut four-byte character at the end
  EXPECT_FALSE(any.matches("ab\xFF"));
  EXPECT_FALSE(any.matches(nullptr));
  WildcardMask broken("\xF0");
  EXPECT_FALSE(broken.matches("x"));
  WildcardMask empty(nullptr);
  EXPECT_TRUE(empty.matches(""));
  EXPECT_FALSE(empty.matches("a"));
}

}  // namespace
