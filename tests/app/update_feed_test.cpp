/*
 * Checks the two parsers behind an update check. parseUpdateFeed takes the version, address,
 * length and notes address from the first enclosure element, and parseHttpAddress splits an
 * address into what a request needs. Both return whether they succeeded and give a reason through
 * `error`. Each test walks a table, starting every row with empty results so that nothing carries
 * over from the row before.
 */
#include "app/update_feed.h"

#include <gtest/gtest.h>

#include <string>

#include "app/update_address.h"

namespace {

TEST(UpdateFeed, ReadsTheFirstEnclosureAndRefusesWhatIsNotOne) {
  struct Case {
    const char* what;
    std::string text;
    bool parsed;
    UpdateInfo info;
    const char* error;  // a part of the error when not parsed
  };
  // Blanks alone reach the cap, so the valid enclosure put before them takes the feed over it;
  // size is then the only ground for refusal.
  const std::string big(kMaxFeedBytes, ' ');
  const Case cases[] = {
      {"in order",
       "<rss><item><enclosure version=\"Quarvik v120101\" url=\"http://h/q.bin\" length=\"123\" "
       "releaseNotesUrl=\"http://h/notes\" type=\"application/octet-stream\"/></item></rss>",
       true, {"Quarvik v120101", "http://h/q.bin", 123, "http://h/notes"}, ""},
      {"out of order, single quotes, entities",
       "<enclosure\n length='7' releaseNotesUrl='https://h/n?a=1&amp;b=2' url=\"http://h:81/a&amp;b\" "
       "version='Q &lt;v2&gt;'>",
       true, {"Q <v2>", "http://h:81/a&b", 7, "https://h/n?a=1&b=2"}, ""},
      {"the first of two",
       "<enclosure version=\"A 2\" url=\"http://h/a\" length=\"1\" releaseNotesUrl=\"\"/>"
       "<enclosure version=\"B 3\" url=\"http://h/b\" length=\"2\" releaseNotesUrl=\"\"/>",
       true, {"A 2", "http://h/a", 1, ""}, ""},
      {"64-bit length", "<enclosure version=\"v\" url=\"u\" length=\"18446744073709551615\" releaseNotesUrl=\"n\"/>",
       true, {"v", "u", UINT64_MAX, "n"}, ""},
      {"length beyond 64 bits",
       "<enclosure version=\"v\" url=\"u\" length=\"18446744073709551616\" releaseNotesUrl=\"n\"/>", false, {},
       "length"},
      {"length not a number", "<enclosure version=\"v\" url=\"u\" length=\"12k\" releaseNotesUrl=\"n\"/>", false, {},
       "length"},
      {"no enclosure", "<enclosures version=\"v\" url=\"u\" length=\"1\" releaseNotesUrl=\"n\"/>", false, {},
       "no <enclosure>"},
      {"an attribute of another element does not count",
       "<enclosure version=\"v\" url=\"u\" length=\"1\"/><x releaseNotesUrl=\"n\"/>", false, {},
       "releaseNotesUrl missing"},
      {"a name inside another name does not count",
       "<enclosure xversion=\"v\" url=\"u\" length=\"1\" releaseNotesUrl=\"n\"/>", false, {}, "version missing"},
      {"repeated", "<enclosure version=\"v\" version=\"w\" url=\"u\" length=\"1\" releaseNotesUrl=\"n\"/>", false, {},
       "twice"},
      {"unquoted", "<enclosure version=v url=\"u\" length=\"1\" releaseNotesUrl=\"n\"/>", false, {}, "not quoted"},
      {"value without its end", "<enclosure version=\"v url=", false, {}, "does not end"},
      {"element without its end", "<enclosure version=\"v\"", false, {}, "does not end"},
      {"version too long",
       "<enclosure version=\"" + std::string(kMaxFeedVersionBytes + 1, '9') +
           "\" url=\"u\" length=\"1\" releaseNotesUrl=\"n\"/>",
       false, {}, "longer than"},
      {"address too long",
       "<enclosure version=\"v\" url=\"http://h/" + std::string(kMaxFeedAddressBytes, 'a') +
           "\" length=\"1\" releaseNotesUrl=\"n\"/>",
       false, {}, "longer than"},
      {"feed over the cap", "<enclosure version=\"v\" url=\"u\" length=\"1\" releaseNotesUrl=\"n\"/>" + big, false,
       {}, "larger than"},
  };
  for (const Case& c : cases) {
    UpdateInfo info;
    std::string error;
    EXPECT_EQ(parseUpdateFeed(c.text, info, error), c.parsed) << c.what << ": " << error;
    if (c.parsed) {
      EXPECT_EQ(info.version, c.info.version) << c.what;
      EXPECT_EQ(info.url, c.info.url) << c.what;
      EXPECT_EQ(info.length, c.info.length) << c.what;
      EXPECT_EQ(info.releaseNotesUrl, c.info.releaseNotesUrl) << c.what;
    } else {
      // Only a fragment is compared, so the rest of the message may change freely.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      // Rows such as the one without releaseNotesUrl carry a readable version, so the parser must
      // not leave partly filled results when it fails later.
      EXPECT_TRUE(info.version.empty()) << c.what << ": a refused feed leaves nothing behind";
    }
  }
}

TEST(UpdateAddress, HostPortAndPathAsTheRequestNeedsThem) {
  struct Case {
    std::string address;
    bool parsed;
    std::string host;
    int port;
    std::string path;
    std::string hostHeader;
    std::string fileName;
  };
  // The scheme may be missing and is matched in either case. The query stays in the path while the
  // fragment is dropped. Port 80 is left out of hostHeader, and an IPv6 host loses its brackets in
  // `host` but keeps them in the header. The file name is the last path segment without its query,
  // and it is empty for "..", or when the segment holds a colon or backslash.
  const Case cases[] = {
      {"http://example.org/feed.xml", true, "example.org", 80, "/feed.xml", "example.org", "feed.xml"},
      {"http://example.org", true, "example.org", 80, "/", "example.org", ""},  // no path: "/"
      {"HTTP://127.0.0.1:8080", true, "127.0.0.1", 8080, "/", "127.0.0.1:8080", ""},
      {"example.org:81/d/setup-1.2.bin?x=1#top", true, "example.org", 81, "/d/setup-1.2.bin?x=1",
       "example.org:81", "setup-1.2.bin"},
      {"http://[::1]:9000/a/b", true, "::1", 9000, "/a/b", "[::1]:9000", "b"},
      {"http://h?q", true, "h", 80, "/?q", "h", ""},
      {"http://h/..", true, "h", 80, "/..", "h", ""},
      {"http://h/a:b", true, "h", 80, "/a:b", "h", ""},
      {"http://h/a\\b", true, "h", 80, "/a\\b", "h", ""},
      {"https://example.org/feed", false, "", 0, "", "", ""},
      {"ftp://example.org/feed", false, "", 0, "", "", ""},
      {"http://user@example.org/feed", false, "", 0, "", "", ""},
      {"http:///feed", false, "", 0, "", "", ""},
      {"http://h:0/", false, "", 0, "", "", ""},
      {"http://h:65536/", false, "", 0, "", "", ""},
      {"http://h:/", false, "", 0, "", "", ""},
      {"http://h:8o/", false, "", 0, "", "", ""},
      {"http://h/a b", false, "", 0, "", "", ""},
      {"http://[::1/", false, "", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    HttpAddress address;
    std::string error;
    // This is an ASSERT because the fields mean nothing after a wrong verdict; the first mismatch
    // therefore ends the whole table.
    ASSERT_EQ(parseHttpAddress(c.address, address, error), c.parsed) << c.address << ": " << error;
    if (!c.parsed) {
      // A refusal has to come with a reason, though its wording is left open here.
      EXPECT_FALSE(error.empty()) << c.address;
      continue;
    }
    EXPECT_EQ(address.host, c.host) << c.address;
    EXPECT_EQ(address.port, c.port) << c.address;
    EXPECT_EQ(address.path, c.path) << c.address;
    EXPECT_EQ(address.hostHeader, c.hostHeader) << c.address;
    EXPECT_EQ(addressFileName(address), c.fileName) << c.address;
  }
}

}  // namespace
