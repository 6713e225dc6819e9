/*
 * Pins the byte format behind AttributeList and the way its readers treat good, oversized and
 * damaged data. An entry is a key length byte, a value length byte, the key and then the value,
 * with integers little-endian, and entries follow one another without a separator. Setters build
 * this string, encoded() exposes it and setEncoded() takes it back as it is, so the tests can load
 * broken bytes directly. Lookups walk the entries from the front and hand back the caller's
 * default when no whole entry matches.
 */
#include "foundation/attribute_list.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// Takes ints so that values above 0x7F, such as 0xFE, can stand in a braced list without a
// narrowing error. Zero bytes are kept, since the string grows by one char per value.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace

TEST(AttributeListLayout, EntriesAreLengthsKeyAndValue) {
  AttributeList list;
  list.setInt32("a", 1);
  // Key length 1, value length 4, the key 0x61 and then the number 1 as four bytes, lowest first.
  EXPECT_EQ(list.encoded(), bytes({0x01, 0x04, 0x61, 0x01, 0x00, 0x00, 0x00}));

  list.set("bc", "xyz");
  list.setByte("d", 0xFE);
  // In two's complement -2 is 0xFE followed by seven 0xFF bytes when stored lowest byte first,
  // after a value length of 8.
  list.setInt64("e", -2);
  EXPECT_EQ(list.encoded(), bytes({0x01, 0x04, 'a', 0x01, 0x00, 0x00, 0x00,   //
                                   0x02, 0x03, 'b', 'c', 'x', 'y', 'z',       //
                                   0x01, 0x01, 'd', 0xFE,                     //
                                   0x01, 0x08, 'e', 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(AttributeListLayout, SettingAKeyAgainMovesItToTheEnd) {
  AttributeList list;
  list.set("a", "1");
  list.set("b", "2");
  list.set("a", "3");
  // The old "a" entry is taken out and the new one appended, so "b" slides to the front. An offset
  // obtained from find() can therefore be stale after a later set().
  EXPECT_EQ(list.encoded(), bytes({1, 1, 'b', '2', 1, 1, 'a', '3'}));
}

TEST(AttributeListLayout, SavedStringRoundTrips) {
  AttributeList list;
  // The explicit length of 3 keeps the zero byte in the middle; built from the bare literal, the
  // string would end after "a".
  list.set("name", std::string("a\0b", 3));
  list.setInt32("size", 4096);
  AttributeList loaded;
  loaded.setEncoded(list.encoded());
  EXPECT_EQ(loaded, list);
  EXPECT_EQ(loaded.get("name", ""), std::string("a\0b", 3));
  EXPECT_EQ(loaded.getInt32("size", 0), 4096);
}

// An entry stores no type, so a reader can only judge by length: getByte wants 1 byte, getInt32
// wants 4 and getInt64 wants 8. A value of another length counts as missing and yields the
// default.
TEST(AttributeListValues, TypedReadersGoByValueLength) {
  AttributeList list;
  list.setByte("byte", 7);
  list.setInt32("i32", -5);
  list.setInt64("i64", 0x123456789ALL);
  list.set("text4", "ABCD");
  list.set("text2", "AB");
  // The value is stored with length 0 and no terminating zero. A stored terminator would make it
  // one byte long, and getByte below would return 0 instead of 3.
  list.setCString("empty", "");

  EXPECT_EQ(list.getByte("byte", 0), 7);
  EXPECT_EQ(list.getInt32("i32", 0), -5);
  EXPECT_EQ(list.getInt64("i64", 0), 0x123456789ALL);
  EXPECT_EQ(list.getInt32("text4", 0), 0x44434241);  // four text bytes read as a number

  EXPECT_EQ(list.getInt64("i32", 63), 63);  // a 4-byte value is no 64-bit value
  EXPECT_EQ(list.getInt32("i64", 9), 9);
  EXPECT_EQ(list.getByte("text2", 1), 1);
  EXPECT_EQ(list.getInt32("byte", 2), 2);
  EXPECT_EQ(list.getByte("empty", 3), 3);
  EXPECT_EQ(list.get("empty", "dflt"), "");  // present but empty is not absent
  EXPECT_EQ(list.get("absent", "dflt"), "dflt");
}

TEST(AttributeListValues, EmptyList) {
  AttributeList list;
  EXPECT_EQ(list.get("a", "default"), "default");
  EXPECT_EQ(list.find("a"), AttributeList::npos);
  // Erasing a missing key is harmless and leaves the string as it was.
  list.erase("a");
  EXPECT_TRUE(list.encoded().empty());
}

TEST(AttributeListValues, AppendedDuplicatesAreFoundAndErasedFirstFirst) {
  AttributeList list;
  // Unlike set(), append() does not remove an earlier entry with the same key, which is how
  // duplicates come about.
  list.append("k", "1", 1);
  list.append("k", "2", 1);
  EXPECT_EQ(list.get("k", ""), "1");
  list.erase("k");
  EXPECT_EQ(list.encoded(), bytes({1, 1, 'k', '2'}));
  EXPECT_EQ(list.get("k", ""), "2");
}

TEST(AttributeListValues, KeysAreComparedWhole) {
  AttributeList list;
  list.set("ab", "1");
  // A stored key matches neither its own prefix nor a longer key that starts with it. The 0
  // expected for "ab" is the byte offset of the entry, not an index among entries.
  EXPECT_EQ(list.find("a"), AttributeList::npos);
  EXPECT_EQ(list.find("abc"), AttributeList::npos);
  EXPECT_EQ(list.find("ab"), 0u);
}

TEST(AttributeListLimits, LongKeysAndValuesAreCutAndLogged) {
  LogCapture log;
  AttributeList list;
  const std::string longKey(300, 'k');
  list.set(longKey, "v");
  EXPECT_EQ(log.text(), "Attributes(51): 300\n");
  // Two length bytes, the key cut to 255 bytes and one value byte make 258.
  EXPECT_EQ(list.encoded().size(), 2u + 255u + 1u);
  EXPECT_EQ(list.find(longKey), AttributeList::npos);  // the full key no longer matches
  EXPECT_EQ(list.get(longKey.substr(0, 255), ""), "v");

  list.clear();
  list.set("v", std::string(256, 'x'));
  // The log adds up over the test and clear() does not touch it, so the expected text repeats the
  // first line. Each line reports the length before the cut.
  EXPECT_EQ(log.text(), "Attributes(51): 300\nAttributes(55): 256\n");
  EXPECT_EQ(list.get("v", ""), std::string(255, 'x'));

  list.clear();
  list.set(std::string(255, 'k'), std::string(255, 'x'));  // the largest entry is no cut
  EXPECT_EQ(list.get(std::string(255, 'k'), ""), std::string(255, 'x'));
  EXPECT_EQ(log.text(), "Attributes(51): 300\nAttributes(55): 256\n");
}

TEST(AttributeListHostile, LengthsRunningPastTheEndEndTheWalk) {
  struct Case {
    const char* name;
    std::string data;
  };
  // Each string promises more bytes than it holds. For example {1, 4, 'k', 1, 2} claims four value
  // bytes but has two, and in the last case a whole 4-byte entry for 'a' comes before one that
  // claims eight and has two.
  const Case cases[] = {
      {"one lone byte", bytes({1})},
      {"key runs past the end", bytes({5, 0, 'k'})},
      {"value runs past the end", bytes({1, 4, 'k', 1, 2})},
      {"maximal lengths, tiny string", bytes({0xFF, 0xFF, 'k', 'v'})},
      {"good entry then a broken one", bytes({1, 1, 'a', '1', 1, 8, 'k', 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttributeList list;
    list.setEncoded(c.data);
    EXPECT_EQ(list.find("k"), AttributeList::npos);
    EXPECT_EQ(list.get("k", "none"), "none");
    EXPECT_EQ(list.getByte("k", 3), 3);
    EXPECT_EQ(list.getInt32("k", 4), 4);
    EXPECT_EQ(list.getInt64("k", 5), 5);
    list.erase("k");
    EXPECT_EQ(list.encoded(), c.data);  // nothing found, nothing removed
  }
}

TEST(AttributeListHostile, EveryTruncationKeepsOnlyWholeEntries) {
  AttributeList full;
  full.set("first", "one");
  full.setInt32("second", 2);
  full.set("third", "three");
  const std::string data = full.encoded();
  // An entry's start is also the length at which the one before it is complete. "first" takes 2 +
  // 5 + 3 = 10 bytes, so "second" starts at 10; that one takes 2 + 6 + 4 = 12, so "third" starts
  // at 22 and the data ends at 34.
  const size_t secondStart = full.find("second");
  const size_t thirdStart = full.find("third");
  ASSERT_NE(thirdStart, AttributeList::npos);

  for (size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE(length);
    AttributeList cut;
    cut.setEncoded(data.substr(0, length));
    // At length 9 "first" lacks its last byte and is not found; at 10 it is whole. The next two
    // lines apply the same rule to the later entries.
    EXPECT_EQ(cut.get("first", "-") != "-", length >= secondStart);
    EXPECT_EQ(cut.getInt32("second", -1) == 2, length >= thirdStart);
    EXPECT_EQ(cut.get("third", "-") == "three", length == data.size());
  }
}
