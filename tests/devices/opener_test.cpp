/*
 * Feeds drive descriptions to openReader and openWriter and checks either the reader or writer
 * they return or the error box shown in its place. The fixture writes images to a temporary
 * folder, keeps in list_ the named descriptions that components may refer to, and passes list_ and
 * ui_ along through its open(). A failure reaches ui_ as markup, is turned back into plain text
 * and is compared with a text built by box() or oneBox(). Boxes pile up across calls, so a test
 * either clears them between cases or compares the whole series. The tests that need a block
 * device skip themselves when no loop device can be had.
 */
#include "devices/opener.h"

#include "devices/component_ids.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "foundation/progress.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text a markup string shows, as GLib's own markup parser reads it; a text that
// is not well-formed markup, or holds tags, comes back as a description of the fault.
std::string shownText(const std::string& markup) {
  // Shared by the two callbacks through the user data pointer. The count includes the wrapping
  // element added below, so plain text ends with a count of 1.
  struct State {
    std::string text;
    int elements = 0;
  } state;
  // Callbacks left null are skipped by GLib, so end tags and comments go by unnoticed.
  GMarkupParser parser = {};
  parser.start_element = [](GMarkupParseContext*, const gchar*, const gchar**, const gchar**, gpointer data, GError**) {
    ++static_cast<State*>(data)->elements;
  };
  // The text arrives with its entities already decoded and is not null-terminated, so the length
  // has to be used.
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
    static_cast<State*>(data)->text.append(text, length);
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &state, nullptr);
  // GMarkup refuses text outside an element, so a plain message needs a root around it before it
  // can be parsed.
  const std::string document = "<markup>" + markup + "</markup>";
  GError* error = nullptr;
  // The && matters: after a failed parse, end_parse is not called, so it cannot set an error on
  // top of the first one.
  const bool parsed = g_markup_parse_context_parse(context, document.c_str(), gssize(document.size()), &error) &&
                      g_markup_parse_context_end_parse(context, &error);
  // The error is a separate object, so the context can be freed here for both outcomes before the
  // message is read.
  g_markup_parse_context_free(context);
  if (!parsed) {
    const std::string message = "(not markup: " + std::string(error->message) + ")";
    g_error_free(error);
    return message;
  }
  // A markup of "<b>x</b>" counts 2 elements, the wrapper and the b, and so comes back as a fault
  // rather than as "x".
  if (state.elements != 1) return "(tags in the markup: " + markup + ")";
  return state.text;
}

// Keeps the text of every error box, read back from its markup.
class RecordingInterface : public FrTreeInterface {
 public:
  // A failure has to be shown as a plain message; one put as a question fails the test that caused
  // it.
  unsigned message(bool question, const std::string& markup, bool, const char*) override {
    EXPECT_FALSE(question);
    boxes.push_back(shownText(markup));
    return 0;
  }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override {
    return std::make_unique<InterfaceCallback>();
  }

  // Oldest first. Nothing in this class empties it, so tests clear it when they want to judge one
  // call alone.
  std::vector<std::string> boxes;
};

// The text as a user reads it, after the markup is decoded: box("X", "invalid type \"\"") gives
// "Cannot initialize X", a line break and then (invalid type "").
std::string box(const std::string& what, const std::string& reason) {
  return "Cannot initialize " + what + "\n(" + reason + ")";
}

// Comparing a whole list with this one-element list also proves that no second box followed the
// first.
std::vector<std::string> oneBox(const std::string& what, const std::string& reason) { return {box(what, reason)}; }

// Reads everything in one call from offset 0. A failed read marks the test as failed but still
// returns a string of the full size, so the caller's comparison goes on.
std::string readAll(dt::Reader& reader) {
  std::string bytes(reader.size(), '\0');
  EXPECT_TRUE(reader.read(0, &bytes[0], bytes.size()));
  return bytes;
}

// GoogleTest builds a new fixture for each test, so files, boxes and list entries do not leak from
// one test to the next. Members are destroyed in reverse order, which keeps log_ capturing until
// the others are gone.
class OpenerTest : public ::testing::Test {
 protected:
  // A file of `size` bytes in a pattern that differs from file to file.
  std::string makeImage(const std::string& name, size_t size, uint8_t seed) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so blocks in the wrong
    // order are noticed. With seed 1, byte 0 is 1, while byte 512 is 3: 3584 leaves 0 modulo 256,
    // plus 2, plus 1.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(uint8_t(i * 7 + i / 251 + seed));
    return makeFile(name, bytes);
  }
  std::string makeFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a caller can open the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file that cannot be opened gives an empty string and no failure here; the comparison in the
  // test has to catch it.
  std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Depth 0 is the outermost drive. Tests that want the reason text, a null list or a null
  // interface call openReader directly.
  std::unique_ptr<dt::Reader> open(const std::string& description, int depth = 0) {
    return openReader(&list_, description.c_str(), &ui_, depth);
  }

  LogCapture log_;  // keeps the failure lines off the console
  TempDir dir_;
  RecordingInterface ui_;
  DescriptionList list_;
};

// The description to open and the complete series of boxes it must produce.
struct FailureCase {
  std::string description;
  std::vector<std::string> boxes;
};

TEST_F(OpenerTest, EveryReaderFailureShowsOneBoxAndGivesNull) {
  const std::string a = makeImage("a.img", 4096, 1);
  const std::string b = makeImage("b.img", 4096, 2);
  const std::string missing = dir_.file("missing.img");
  // Holds all that a range needs apart from its numbers, so the cases below add just the offset
  // and size under test.
  const std::string range = "type=range|id=R|components=" + a;
  const std::string stripes = "|components=" + a + "," + b;
  // The %1 and %2 are places for pastTheEnd to fill with the two numbers.
  const std::string beyond = "invalid offset/size: rangeOffset \"%1\" and rangeSize \"%2\" reach past the end of "
                             "the component (4096 bytes)";
  // Takes the numbers as text because the message quotes them as written, even when they do not
  // fit in 64 bits; an absent one is quoted as "". The 2 is the length of a placeholder.
  const auto pastTheEnd = [&](const std::string& offset, const std::string& size) {
    std::string text = beyond;
    text.replace(text.find("%1"), 2, offset);
    text.replace(text.find("%2"), 2, size);
    return oneBox("R", text);
  };
  // Both entries fail when opened: the first over its block size although its images exist, the
  // second over its missing file. Cases that name them check that the inner reason comes through.
  list_.items() = {"type=raid0|id=Bad|blockSize=0|components=" + a + "," + b,
                   "type=jbod|id=Gone|components=" + missing};
  // The range cases sit on the edges of a 4096-byte image: 4000 + 97 ends one byte too far, and
  // 4097 starts past the end even with no size. In 64 bits, 18446744073709551615 + 2 would wrap to
  // 1, and 18446744073709551632, which is 2^64 + 16, would wrap to 16 and seem to fit. Type names
  // are matched with their case, so "Drive" is refused.
  const std::vector<FailureCase> cases = {
      {"id=X|type=directory", oneBox("X", "invalid type \"directory\"")},
      {"type=Drive|id=X", oneBox("X", "invalid type \"Drive\"")},
      {"id=X|size=4096", oneBox("X", "invalid type \"\"")},
      {"type=file|id=" + missing, oneBox(missing, "No such file or directory")},
      {"type=file|id=" + dir_.path(), oneBox(dir_.path(), "Is a directory")},
      // A device says why it could not be opened.
      {"type=floppy|id=" + missing, oneBox(missing, "No such file or directory")},
      {"type=drive|id=" + missing, oneBox(missing, "No such file or directory")},
      // A component names itself, the innermost one when it is a drive over others.
      {"type=jbod|id=J|components=" + a + "," + missing,
       oneBox("J", "component " + missing + ": No such file or directory")},
      {"type=jbod|id=J|components=" + a + ",Gone", oneBox("J", "component " + missing + ": No such file or directory")},
      {"type=jbod|id=J|components=" + a + ",Bad",
       oneBox("J", "component Bad: blockSize \"0\" is not a positive multiple of 512")},
      {"type=jbod|id=J|components=" + a + ",", oneBox("J", "components \"" + a + ",\" holds an empty component")},
      {"type=jbod|id=J|components=" + a + ",  ," + b,
       oneBox("J", "components \"" + a + ",  ," + b + "\" holds an empty component")},
      {"type=jbod|id=J|components=  ", oneBox("J", "components \"  \" names no component")},
      {"type=raid0|id=S|blockSize=512", oneBox("S", "components \"\" names no component")},
      {"type=range|id=R|components=" + a + "," + b,
       oneBox("R", "wrong number of components: 2 (range needs exactly 1)")},
      {"type=raid5|id=R5|components=" + a + "|blockSize=512",
       oneBox("R5", "wrong number of components: 1 (raid5 needs at least 2)")},
      // The count is known before a component is opened.
      {"type=raid5|id=R5|blockSize=512|components=" + missing,
       oneBox("R5", "wrong number of components: 1 (raid5 needs at least 2)")},
      {"type=raid5|id=R5|blockSize=1024|components=" + a + "," + b + "," + missing,
       oneBox("R5", "component " + missing + ": No such file or directory")},
      {range + "|rangeOffset=4000|rangeSize=97", pastTheEnd("4000", "97")},
      {range + "|rangeOffset=4097", pastTheEnd("4097", "")},
      {range + "|rangeOffset=18446744073709551615|rangeSize=2", pastTheEnd("18446744073709551615", "2")},
      {range + "|rangeOffset=99999999999999999999999", pastTheEnd("99999999999999999999999", "")},
      {range + "|rangeOffset=18446744073709551632|rangeSize=16", pastTheEnd("18446744073709551632", "16")},
      // Negative counts are refused rather than wrapped round to huge ones.
      {range + "|rangeOffset=-1|rangeSize=16", oneBox("R", "invalid offset/size: rangeOffset \"-1\" is negative")},
      {range + "|rangeOffset= \t-0", oneBox("R", "invalid offset/size: rangeOffset \" \t-0\" is negative")},
      {range + "|rangeSize=-18446744073709551615",
       oneBox("R", "invalid offset/size: rangeSize \"-18446744073709551615\" is negative")},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.description);
    // Without this, the boxes of earlier cases would be compared with this one's.
    ui_.boxes.clear();
    EXPECT_EQ(open(failure.description), nullptr);
    EXPECT_EQ(ui_.boxes, failure.boxes);
  }
}

// A stripe block is a positive multiple of 512 bytes: anything else is refused with
// the value named, before a read could divide by it or crawl byte by byte.
TEST_F(OpenerTest, BlockSizeIsAPositiveMultipleOf512) {
  // Three members satisfy raid5, which needs at least 2, and let the sizes below tell the two
  // types apart.
  const std::string members = "|components=" + makeImage("a.img", 8192, 1) + "," + makeImage("b.img", 8192, 2) +
                              "," + makeImage("c.img", 8192, 3);
  // The value is what the message must quote, leading space included. A missing pair and an empty
  // one are both quoted as "".
  const struct {
    const char* key;  // the pair as written, or null for none
    const char* value;
  } refused[] = {
      {"blockSize=0", "0"},
      {"blockSize=", ""},
      {nullptr, ""},
      {"blockSize=abc", "abc"},
      {"blockSize=1", "1"},
      {"blockSize=3", "3"},
      {"blockSize=513", "513"},
      {"blockSize=-512", "-512"},
      {"blockSize= -65536", " -65536"},
      {"blockSize=512abc", "512abc"},
      {"blockSize=0x200", "0x200"},
      {"blockSize=18446744073709551615", "18446744073709551615"},
      {"blockSize=99999999999999999999999", "99999999999999999999999"},
      // 2^64 + 512 would wrap round to 512.
      {"blockSize=18446744073709552128", "18446744073709552128"},
  };
  // Both striped types must apply the same rules and give the same texts.
  for (const char* type : {"raid0", "raid5"}) {
    for (const auto& c : refused) {
      const std::string description =
          std::string("type=") + type + "|id=S" + members + (c.key ? std::string("|") + c.key : std::string());
      SCOPED_TRACE(description);
      ui_.boxes.clear();
      std::string why;
      // Called directly because open() does not pass the last argument, which receives the bare
      // reason without the "Cannot initialize" line.
      EXPECT_EQ(openReader(&list_, description.c_str(), &ui_, 0, &why), nullptr);
      const std::string reason = "blockSize \"" + std::string(c.value) + "\" is not a positive multiple of 512";
      EXPECT_EQ(ui_.boxes, oneBox("S", reason));
      EXPECT_EQ(why, reason);
    }
    // A block beyond the smallest member would leave the set empty.
    for (const char* huge : {"16384", "9223372036854775808"}) {
      // Both values are multiples of 512 and so pass the first check. The second is 2^63, which a
      // signed comparison would take for a negative number and let through.
      SCOPED_TRACE(huge);
      ui_.boxes.clear();
      EXPECT_EQ(open(std::string("type=") + type + "|id=S" + members + "|blockSize=" + huge), nullptr);
      EXPECT_EQ(ui_.boxes, oneBox("S", "blockSize \"" + std::string(huge) +
                                           "\" is larger than the smallest component (8192 bytes)"));
    }
    // Cleared once for the whole group: none of the good values may add a box, which is checked
    // after the loop.
    ui_.boxes.clear();
    // Blanks around the number and a plus sign are accepted, and 8192 shows that a block may be
    // exactly as large as the smallest member.
    for (const char* good : {"512", " +1024 ", "8192"}) {
      SCOPED_TRACE(good);
      std::unique_ptr<dt::Reader> reader = open(std::string("type=") + type + "|id=S" + members + "|blockSize=" + good);
      ASSERT_NE(reader, nullptr);
      // raid0 adds up all three members, 24576 bytes; raid5 gives one member's worth to parity,
      // which leaves 16384.
      EXPECT_EQ(reader->size(), std::string(type) == "raid0" ? 3u * 8192 : 2u * 8192);
    }
    EXPECT_TRUE(ui_.boxes.empty());
  }
}

// The list holds types that can be read but not written: range and jbod open as readers, yet a
// writer calls them invalid.
TEST_F(OpenerTest, EveryWriterFailureShowsOneBoxAndGivesNull) {
  const std::string a = makeImage("a.img", 4096, 1);
  // A file writer creates a missing file but not a missing folder, so this path still fails.
  const std::string unreachable = dir_.file("no folder/out.img");
  const std::vector<FailureCase> cases = {
      {"type=range|id=R|components=" + a + "|rangeSize=512", oneBox("R", "invalid type \"range\"")},
      {"type=jbod|id=J|components=" + a, oneBox("J", "invalid type \"jbod\"")},
      {"id=" + dir_.path() + "|type=directory", oneBox(dir_.path(), "invalid type \"directory\"")},
      {"type=Drive|id=X", oneBox("X", "invalid type \"Drive\"")},
      {"type=file|id=" + unreachable, oneBox(unreachable, "No such file or directory")},
      {"type=partition|id=" + dir_.file("missing"), oneBox(dir_.file("missing"), "No such file or directory")},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.description);
    ui_.boxes.clear();
    // A writer's description is not looked up in a list and has no depth, so the interface is the
    // only other argument.
    EXPECT_EQ(openWriter(failure.description.c_str(), &ui_), nullptr);
    EXPECT_EQ(ui_.boxes, failure.boxes);
  }
}

TEST_F(OpenerTest, ReportWithoutReasonHasOneLine) {
  // With a null reason, the second line and its parentheses are left out altogether.
  reportInitError("X", nullptr, &ui_);
  EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Cannot initialize X"});
}

TEST_F(OpenerTest, WithoutInterfaceTheFailureGoesOnlyToTheLog) {
  // The list may be null as well as the interface. The call must still return null rather than
  // fail on the missing box.
  EXPECT_EQ(openReader(nullptr, "type=Drive|id=X", nullptr, 0), nullptr);
  EXPECT_EQ(openWriter("type=jbod|id=Y", nullptr), nullptr);
  // The log keeps the id and the reason on one line and starts in lower case, unlike the box.
  // Searching for the text leaves the rest of the log free.
  EXPECT_NE(log_.text().find("cannot initialize X (invalid type \"Drive\")"), std::string::npos) << log_.text();
  EXPECT_NE(log_.text().find("cannot initialize Y (invalid type \"jbod\")"), std::string::npos) << log_.text();
}

TEST_F(OpenerTest, SelfReferenceStopsAfterTenLevelsWithOneBox) {
  const std::string tooDeep = "invalid depth: more than 10 drives inside one another";
  // A is a range over itself, so each level opens the same entry again until the depth limit ends
  // it.
  list_.items() = {"id=A|type=range|components=A"};
  EXPECT_EQ(open(list_.items()[0]), nullptr);
  // The prefix "component A: " appears once, not once per level passed on the way back up.
  EXPECT_EQ(ui_.boxes, oneBox("A", "component A: " + tooDeep));

  ui_.boxes.clear();
  // Through another drive, after an image that opened.
  list_.items() = {"type=jbod|id=B|components=C",
                   "type=raid0|id=C|blockSize=512|components=" + makeImage("d.img", 1024, 3) + ",B"};
  // B stands at the even depths and C at the odd ones, so the drive refused at depth 10 is B, the
  // one the box names. Each C opens d.img before it goes on to B, so readers already opened are
  // given up on the way out.
  EXPECT_EQ(open(list_.items()[0]), nullptr);
  EXPECT_EQ(ui_.boxes, oneBox("B", "component B: " + tooDeep));
}

TEST_F(OpenerTest, TenNestedDrivesOpenAndAnEleventhIsTooDeep) {
  const std::string image = makeImage("base.img", 2048, 4);
  // Ten levels are L0 to L9 at depths 0 to 9. The eleventh, L10, would stand at depth 10.
  for (int levels : {10, 11}) {
    SCOPED_TRACE(levels);
    ui_.boxes.clear();
    list_.items().clear();
    for (int level = 0; level < levels; ++level) {
      // Each level names the next, and the last one names the image file itself.
      const std::string next = level + 1 < levels ? "L" + std::to_string(level + 1) : image;
      list_.items().push_back("type=jbod|id=L" + std::to_string(level) + "|components=" + next);
    }
    std::unique_ptr<dt::Reader> reader = open(list_.items()[0]);
    if (levels == 10) {
      // An assertion rather than an expectation, because the next line dereferences the reader.
      ASSERT_NE(reader, nullptr);
      // A jbod over one component adds nothing, so the bytes must come through all ten layers
      // unchanged.
      EXPECT_EQ(readAll(*reader), contentOf(image));
      EXPECT_TRUE(ui_.boxes.empty());
    } else {
      EXPECT_EQ(reader, nullptr);
      EXPECT_EQ(ui_.boxes, oneBox("L0", "component L10: invalid depth: more than 10 drives inside one another"));
    }
  }
}

TEST_F(OpenerTest, DepthLimitAppliesToDescriptionsButNotToImageComponents) {
  const std::string image = makeImage("a.img", 4096, 1);
  // The last level may still name an image file directly.
  EXPECT_NE(open("type=range|id=R|rangeSize=16|components=" + image, 9), nullptr);
  EXPECT_TRUE(ui_.boxes.empty());
  const std::string tooDeep = "invalid depth: more than 10 drives inside one another";
  // The same image given as a description of its own does count, so depth 10 is refused although
  // the file exists.
  EXPECT_EQ(open("type=file|id=" + image, 10), nullptr);
  EXPECT_EQ(ui_.boxes, oneBox(image, tooDeep));
  ui_.boxes.clear();
  // A depth below 0 is refused with the same text as one that is too large.
  EXPECT_EQ(open("type=file|id=" + image, -1), nullptr);
  EXPECT_EQ(ui_.boxes, oneBox(image, tooDeep));
}

TEST_F(OpenerTest, ListEntriesComeBeforeFilesAndTheFirstMatchCounts) {
  const std::string a = makeImage("a.img", 4096, 1);
  const std::string b = makeImage("b.img", 4096, 2);
  // The id of the first entry is also the path of a file: the entry wins.
  list_.items() = {"type=range|components=" + b + "|rangeOffset=100|rangeSize=16|id=" + a, "type=file|id=" + a};
  // Three things answer to this name: a range over b, a later entry for the file a, and the file
  // itself.
  std::unique_ptr<dt::Reader> reader = open("type=jbod|id=J|components=" + a);
  ASSERT_NE(reader, nullptr);
  // Only the first entry can give these 16 bytes; the other two would give the 4096 bytes of a.
  EXPECT_EQ(readAll(*reader), contentOf(b).substr(100, 16));
}

TEST_F(OpenerTest, JbodJoinsTrimmedComponentsInOrder) {
  // Neither size is a multiple of 512, so padding a component to whole sectors would show in the
  // total.
  const std::string a = makeImage("a.img", 1000, 1);
  const std::string b = makeImage("b.img", 3000, 2);
  // The blanks around the paths are not part of the names, and the extra ok pair and the closing
  // bar do no harm.
  std::unique_ptr<dt::Reader> reader = open("type=jbod|id=J|components= " + a + " ,  " + b + "  |ok=|");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->size(), 4000u);
  EXPECT_EQ(readAll(*reader), contentOf(a) + contentOf(b));
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenerTest, RangeNumbersAreReadLikeStrtoll) {
  const std::string image = makeImage("a.img", 4096, 1);
  const std::string content = contentOf(image);
  // Leading white space and a plus sign are skipped, reading stops at the first character that is
  // not a digit, and no digits at all mean 0. Numbers are decimal, so "0x20" stops at the x and
  // gives 0. This is looser than blockSize, which refuses "512abc" and "0x200".
  const struct {
    const char* text;
    size_t offset;
  } cases[] = {{"512", 512}, {" +512", 512}, {"\t\n 512", 512}, {"512abc", 512},
               {"abc", 0},   {"", 0},        {"+", 0},          {"0x20", 0}};
  for (const auto& number : cases) {
    SCOPED_TRACE(number.text);
    std::unique_ptr<dt::Reader> reader =
        open("type=range|id=R|rangeSize=16|rangeOffset=" + std::string(number.text) + "|components=" + image);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(readAll(*reader), content.substr(number.offset, 16));
  }
  // An absent size is 0.
  std::unique_ptr<dt::Reader> empty = open("type=range|id=R|components=" + image + "|rangeOffset=512");
  // A range of 0 bytes is a valid reader, not a failure.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenerTest, Raid0StripesOverItsComponentsInBlocks) {
  // Each image holds one letter throughout, so the first byte of a block tells which component it
  // came from.
  const std::string a = makeFile("a.img", std::string(2048, 'a'));
  const std::string b = makeFile("b.img", std::string(2048, 'b'));
  std::unique_ptr<dt::Reader> reader = open("type=raid0|id=S|components=" + a + "," + b + "|blockSize=512");
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->size(), 4096u);
  const std::string bytes = readAll(*reader);
  // Eight blocks of 512 make up the 4096 bytes: even ones come from a, odd ones from b.
  for (size_t block = 0; block < 8; ++block) EXPECT_EQ(bytes[block * 512], block % 2 ? 'b' : 'a') << block;
  const std::string c = makeFile("c.img", std::string(2048, 'c'));
  // For raid5 this checks just that three members open, not how the data is laid out.
  EXPECT_NE(open("type=raid5|id=S|components=" + a + "," + b + "," + c + "|blockSize=512"), nullptr);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenerTest, FileNamesMayHoldEqualsBarAndPercent) {
  // An equals sign inside a value needs no encoding, so the path is written into the description
  // as it is.
  const std::string equals = makeImage("a=b.img", 100, 1);
  std::unique_ptr<dt::Reader> reader = open("type=file|id=" + equals);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(readAll(*reader), contentOf(equals));

  // The name holds a real bar as well as the literal texts %7C and %25. Decoding once too often,
  // or leaving the percent sign unencoded, would lead to a different path.
  const std::string odd = makeImage("x|y%7C%25.img", 200, 2);
  reader = open(fileDescription(odd));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(readAll(*reader), contentOf(odd));

  // Component ids are encoded one by one, so a "," inside one does not split it.
  const std::string comma = makeImage("a,b%2C.img", 300, 3);
  // Built from the inside out, starting from an empty list: odd, then equals, then comma. The read
  // below expects that order.
  const std::string components = appendComponentId(appendComponentId(appendComponentId("", odd), equals), comma);
  // The ids are encoded inside the list, and the builder must then protect the list as a value, so
  // two layers have to be undone in the right order.
  reader = open(DescriptionBuilder().add("type", "jbod").add("id", "J|%").add("components", components).text());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(readAll(*reader), contentOf(odd) + contentOf(equals) + contentOf(comma));

  list_.items() = {DescriptionBuilder()
                       .add("id", "soft|drive")
                       .add("type", "range")
                       .add("components", encodeComponentId(odd))
                       .add("rangeSize", "8")
                       .text()};
  // The component has to match the id of the list entry after both are decoded, since no file of
  // that name was made.
  reader = open(DescriptionBuilder().add("type", "jbod").add("id", "J").add("components", "soft|drive").text());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(readAll(*reader), contentOf(odd).substr(0, 8));
  EXPECT_TRUE(ui_.boxes.empty());

  // The failure names the decoded path.
  const std::string missing = dir_.file("gone|100%25,x.img");
  // The box must show the path as it is on disk, not the encoded form in the description.
  EXPECT_EQ(open(fileDescription(missing)), nullptr);
  EXPECT_EQ(ui_.boxes, oneBox(missing, "No such file or directory"));
  ui_.boxes.clear();
  const std::string jbod =
      DescriptionBuilder().add("type", "jbod").add("id", "J").add("components", encodeComponentId(missing)).text();
  EXPECT_EQ(open(jbod), nullptr);
  EXPECT_EQ(ui_.boxes, oneBox("J", "component " + missing + ": No such file or directory"));
}

TEST_F(OpenerTest, IdsAndPathsAreShownLiterallyNotAsMarkup) {
  // Unescaped, the b would count as a tag and &amp; would shrink to a single &; either would
  // change what shownText gives back.
  const std::string tagged = dir_.file("<b>&amp;.img");
  EXPECT_EQ(open(fileDescription(tagged)), nullptr);
  // The byte 0xff cannot occur in UTF-8, and the markup parser accepts nothing but valid UTF-8.
  const std::string notUtf8 = dir_.file("bad\xff.img");
  EXPECT_EQ(open(fileDescription(notUtf8)), nullptr);
  EXPECT_EQ(open("type=Drive|id=<i>x</i>"), nullptr);
  // The bytes EF BF BD are U+FFFD, the replacement character that must stand in the box for the
  // bad byte.
  const std::string replaced = dir_.file("bad\xEF\xBF\xBD.img");
  // The boxes of all three failures are compared together, in the order of the calls.
  EXPECT_EQ(ui_.boxes, (std::vector<std::string>{box(tagged, "No such file or directory"),
                                                  box(replaced, "No such file or directory"),
                                                  box("<i>x</i>", "invalid type \"Drive\"")}));
}

TEST_F(OpenerTest, FileWriterCreatesAndNeverTruncates) {
  const std::string fresh = dir_.file("fresh.img");
  std::unique_ptr<dt::Writer> writer = openWriter(fileDescription(fresh).c_str(), &ui_);
  ASSERT_NE(writer, nullptr);
  // Writing at offset 3 of a new file leaves a gap, which must read back as zero bytes.
  EXPECT_TRUE(writer->write(3, "xyz", 3));
  // The writer is destroyed before the file is read, so nothing it still holds can be missed.
  writer.reset();
  // The length is given because the text starts with null bytes and would otherwise end at once.
  EXPECT_EQ(contentOf(fresh), std::string("\0\0\0xyz", 6));

  const std::string existing = makeFile("old.img", "0123456789");
  writer = openWriter(("type=file|id=" + existing + "|ok=|").c_str(), &ui_);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->write(2, "ab", 2));
  writer.reset();
  // Just bytes 2 and 3 change and the length stays 10, so the file was neither emptied nor cut
  // after the write.
  EXPECT_EQ(contentOf(existing), "01ab456789");
  EXPECT_TRUE(ui_.boxes.empty());
}

// The halves of an image, joined again by a software drive and copied through a
// file writer, give the image back byte for byte.
TEST_F(OpenerTest, JbodOverTheHalvesOfAnImageCopiesIt) {
  const std::string image = dir_.file("disk.img");
  const std::string first = dir_.file("first half.img");
  const std::string second = dir_.file("second|half.img");
  const std::string copy = dir_.file("copy.img");
  // This is 1573641 bytes, 265 past a multiple of 512, so the join falls in the middle of a
  // sector.
  const uint64_t half = 1536 * 1024 + 777;  // not on a sector boundary
  ASSERT_EQ(commandStatus("head -c 3146000 /dev/urandom > " + shellQuote(image)), 0);
  // With count_bytes the count is in bytes while dd still copies in blocks of 64K; skip_bytes
  // below does the same for the start of the second half.
  ASSERT_EQ(commandStatus("dd if=" + shellQuote(image) + " of=" + shellQuote(first) +
                          " bs=64K count=" + std::to_string(half) + " iflag=count_bytes status=none"),
            0);
  ASSERT_EQ(commandStatus("dd if=" + shellQuote(image) + " of=" + shellQuote(second) +
                          " bs=64K skip=" + std::to_string(half) + " iflag=skip_bytes status=none"),
            0);

  // These file names hold no comma or percent sign, so a plain comma can join them. The bar in the
  // second is left to the builder.
  std::unique_ptr<dt::Reader> reader =
      open(DescriptionBuilder().add("id", "halves").add("type", "jbod").add("components", first + "," + second).text());
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->size(), 3146000u);
  std::unique_ptr<dt::Writer> writer = openWriter(fileDescription(copy).c_str(), &ui_);
  ASSERT_NE(writer, nullptr);
  // Not a multiple of 512, so most pieces start inside a sector, and the one from 1500000 to
  // 1600000 runs across the join.
  std::vector<char> chunk(100000);
  for (uint64_t offset = 0; offset < reader->size(); offset += chunk.size()) {
    // The last piece is 46000 bytes. The type is spelled out because size_t and uint64_t need not
    // be the same type, and std::min wants one.
    const uint64_t length = std::min<uint64_t>(chunk.size(), reader->size() - offset);
    ASSERT_TRUE(reader->read(offset, chunk.data(), length)) << offset;
    ASSERT_TRUE(writer->write(offset, chunk.data(), length)) << offset;
  }
  writer.reset();
  EXPECT_EQ(md5sumOf(copy), md5sumOf(image));
  // Two empty checksums would also compare equal, so this makes the line above mean something.
  EXPECT_FALSE(md5sumOf(image).empty());
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenerTest, DeviceTypesOpenTheBlockDevice) {
  const std::string image = makeImage("device.img", 1024 * 1024, 5);
  LoopDevice loop(image, 512);
  // A loop device needs rights that the user running the tests may lack, so its absence skips the
  // test instead of failing it.
  if (loop.path().empty()) GTEST_SKIP() << "no loop device available";

  // The three names lead to the same block device here and must all give the same size and bytes.
  for (const char* type : {"drive", "partition", "floppy"}) {
    SCOPED_TRACE(type);
    std::unique_ptr<dt::Reader> reader = open(std::string("type=") + type + "|id=" + loop.path());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->size(), 1024u * 1024u);
    std::string bytes(1000, '\0');
    // Offset 70000 lies 368 bytes into sector 136, and the read ends inside sector 138, so neither
    // end is aligned.
    ASSERT_TRUE(reader->read(70000, &bytes[0], bytes.size()));
    EXPECT_EQ(bytes, contentOf(image).substr(70000, 1000));
  }

  std::unique_ptr<dt::Writer> writer = openWriter(("type=drive|id=" + loop.path()).c_str(), &ui_);
  ASSERT_NE(writer, nullptr);
  const std::string sector(512, 'W');
  // A whole sector at a sector boundary, number 8.
  EXPECT_TRUE(writer->write(4096, sector.data(), sector.size()));
  writer.reset();
  // Opened after the write, so the bytes cannot come from a cache filled earlier.
  std::unique_ptr<dt::Reader> reader = open("type=drive|id=" + loop.path());
  ASSERT_NE(reader, nullptr);
  std::string back(512, '\0');
  ASSERT_TRUE(reader->read(4096, &back[0], back.size()));
  EXPECT_EQ(back, sector);
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
