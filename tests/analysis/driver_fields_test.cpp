/*
 * Exercises the text form of a custom driver and the editor's rules around it. Fields are composed
 * into a key=value description, completed with the size and the custom key, and parsed back; the
 * round trips check this in both directions, and one test opens the composed text over real files.
 * The remaining tests cover which ids are refused or proposed against a DescriptionList, which
 * descriptions count as the user's own, and how a spin value becomes a byte count.
 */
#include "analysis/driver_fields.h"

#include "analysis/custom_drivers.h"
#include "devices/component_ids.h"
#include "devices/opener.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// One more than the largest signed 64-bit value, so a parser or conversion that went through
// int64_t would show up.
constexpr uint64_t k2To63 = uint64_t(1) << 63;

// Compares field by field, so a field added to DriverFields needs a line here or the round trip
// will not check it.
bool sameFields(const DriverFields& a, const DriverFields& b) {
  return a.id == b.id && a.type == b.type && a.components == b.components && a.rangeOffset == b.rangeOffset &&
         a.rangeSize == b.rangeSize && a.blockSize == b.blockSize && a.size == b.size;
}

TEST(DriverFieldsTest, IdsAndComponentsWithBarPercentAndCommaSurvive) {
  const struct {
    std::string id;
    std::vector<std::string> components;
  } cases[] = {
      {"a|b", {"x|y.img", "disk|1"}},
      {"100%", {"50%25.img", "%7C"}},
      {"a,b", {"one,two", "three"}},
      {"|%,", {",", "%", "|"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.id);
    DriverFields fields;
    fields.id = test.id;
    fields.type = "jbod";
    // Components are joined one at a time because the commas between them separate ids, while a
    // comma inside an id has to be escaped.
    for (const std::string& component : test.components)
      fields.components = appendComponentId(fields.components, component);
    fields.size = 4096;
    // composeDriverDescription does not write the size; completeDriverDescription adds it, and
    // without that step the size compared below would be lost.
    const std::string description = completeDriverDescription(composeDriverDescription(fields), fields.size);
    const DriverFields back = parseDriverDescription(description);
    EXPECT_EQ(back.id, test.id);
    EXPECT_EQ(splitComponentIds(back.components), test.components);
    EXPECT_TRUE(sameFields(back, fields)) << description;
  }
}

// A driver whose id and component paths hold the separators opens over the right
// files, in order, as the editor composed it.
TEST(DriverFieldsTest, ComposedDriverOpensOverComponentsWithSeparators) {
  LogCapture log;
  TempDir dir;
  const std::vector<std::string> names = {"a,b.img", "c|d%2C.img", "e%25.img"};
  DriverFields fields;
  fields.id = "set|1,%";
  fields.type = "jbod";
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = dir.file(names[i]);
    // The files hold 512, 1024 and 1536 bytes of 'a', 'b' and 'c', so a missing, repeated or
    // swapped component changes the 3072 bytes expected.
    const std::string bytes(512 * (i + 1), char('a' + i));
    std::ofstream(path, std::ios::binary) << bytes;
    expected += bytes;
    fields.components = appendComponentId(fields.components, path);
  }
  std::string why;
  std::unique_ptr<dt::Reader> reader =
      openReader(nullptr, composeDriverDescription(fields).c_str(), nullptr, 0, &why);
  ASSERT_NE(reader, nullptr) << why;
  std::string bytes(reader->size(), '\0');
  ASSERT_TRUE(reader->read(0, &bytes[0], bytes.size()));
  EXPECT_EQ(bytes, expected);
}

TEST(DriverFieldsTest, EditRoundTripIsUnchanged) {
  // Escaping has two layers: "disk%252C1" is "disk%2C1" once the description is parsed, and
  // "disk,1" once the component list is split. The texts must come back identical, so the order of
  // the keys and the ", " between components count too.
  const char* const descriptions[] = {
      "id=driver1|type=range|components=/img/a.img|rangeOffset=512|rangeSize=1048576|blockSize=16384|size=1048576|"
      "custom=",
      "id=r|type=range|components=disk%252C1|rangeOffset=9223372036854775808|rangeSize=0|blockSize=1|size=0|custom=",
      "id=j%7Cx|type=jbod|components=a, b%252C, c%7C|rangeOffset=0|rangeSize=1000000000000|blockSize=16384|"
      "size=3072|custom=",
      "id=s|type=raid0|components=a, b|rangeOffset=0|rangeSize=1000000000000|blockSize=65536|size=131072|custom=",
      "id=p|type=raid5|components=a, b, c|rangeOffset=7|rangeSize=18446744073709551615|blockSize=1024|"
      "size=18446744073709551615|custom=",
  };
  for (const char* description : descriptions) {
    SCOPED_TRACE(description);
    const DriverFields fields = parseDriverDescription(description);
    EXPECT_EQ(completeDriverDescription(composeDriverDescription(fields), fields.size), description);
  }
  const DriverFields raid5 = parseDriverDescription(descriptions[4]);
  EXPECT_EQ(driverTypeIndex(raid5.type), 3);
  EXPECT_EQ(raid5.blockSize, 1024u);
  EXPECT_EQ(raid5.rangeSize, UINT64_MAX);
  EXPECT_EQ(parseDriverDescription(descriptions[1]).rangeOffset, k2To63);
}

TEST(DriverFieldsTest, NewDriverStartsWithTheDefaults) {
  // An empty description is valid input and yields the defaults, with an empty type that has no
  // index.
  const DriverFields fields = parseDriverDescription("");
  EXPECT_EQ(fields.id, "");
  EXPECT_EQ(fields.type, "");
  EXPECT_EQ(driverTypeIndex(fields.type), -1);
  EXPECT_EQ(fields.rangeOffset, 0u);
  EXPECT_EQ(fields.rangeSize, 1000000000000u);
  EXPECT_EQ(fields.blockSize, 16384u);
  // Every key is written, whatever the type.
  EXPECT_EQ(composeDriverDescription(fields),
            "id=|type=|components=|rangeOffset=0|rangeSize=1000000000000|blockSize=16384");
  // A block size of zero is replaced by the default instead of being kept.
  EXPECT_EQ(parseDriverDescription("id=x|type=raid0|blockSize=0").blockSize, 16384u);
  // Index and type name are inverse for 0 to 3; the positions just outside, -1 and 4, must both
  // come back as -1.
  for (int i = -1; i <= 4; ++i) EXPECT_EQ(driverTypeIndex(driverTypeAt(i)), i >= 0 && i < 4 ? i : -1) << i;
}

TEST(DriverFieldsTest, EmptyUsedAndDiskIdsAreRefused) {
  DescriptionList list;
  list.items() = {"type=drive|id=/dev/sda", "type=partition|id=/dev/sda1", "type=floppy|id=/dev/fd0",
                  "type=file|id=/img/a.img", "id=driver1|type=jbod|components=a|custom=",
                  "id=set%7C1|type=raid0|components=a, b|custom="};
  // The id being edited may stay as it is, but only that one: "driver1" passes while editing
  // "driver1" and is refused while editing "set|1". A disk's id is refused even when it is the
  // edited one, as /dev/fd0 shows. Ids are compared decoded and whole, so "set|1" meets the stored
  // "set%7C1" while "set" is free.
  const struct {
    const char* id;
    const char* editedId;
    const char* refusal;  // "" when accepted
  } cases[] = {
      {"", "", "The driver needs an ID: the ID field is empty."},
      {"  ", "driver1", "The driver needs an ID: the ID field is empty."},
      {"/dev/sda", "", "The ID \"/dev/sda\" is the ID of a disk: a driver under it would hide the disk."},
      {"/dev/sda1", "", "The ID \"/dev/sda1\" is the ID of a disk: a driver under it would hide the disk."},
      {"/dev/fd0", "/dev/fd0", "The ID \"/dev/fd0\" is the ID of a disk: a driver under it would hide the disk."},
      {"driver1", "", "The ID \"driver1\" is already used: components name their source by its ID."},
      {"driver1", "set|1", "The ID \"driver1\" is already used: components name their source by its ID."},
      {"set|1", "", "The ID \"set|1\" is already used: components name their source by its ID."},
      {"/img/a.img", "", "The ID \"/img/a.img\" is already used: components name their source by its ID."},
      {"driver1", "driver1", ""},
      {"driver2", "", ""},
      {"set", "", ""},
      {"/dev/sdb", "", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.id) + " editing " + test.editedId);
    EXPECT_EQ(refuseDriverId(list, test.id, test.editedId), test.refusal);
  }
}

TEST(DriverFieldsTest, TheProposedIdIsTheFirstFreeNumber) {
  DescriptionList list;
  EXPECT_EQ(proposeDriverId(list), "driver1");
  // The gap at 2 is filled although driver3 exists, and the driver2 named as a component does not
  // count as a used id.
  list.items() = {"type=drive|id=/dev/sda", "id=driver1|type=jbod|custom=", "id=driver3|type=jbod|custom=",
                  "id=x|type=range|components=driver2|custom="};
  EXPECT_EQ(proposeDriverId(list), "driver2");
  list.items().clear();
  for (int i = 1; i <= 99; ++i) list.items().push_back("id=driver" + std::to_string(i) + "|type=jbod|custom=");
  EXPECT_EQ(proposeDriverId(list), "driver100");
}

TEST(DriverFieldsTest, OnlyTheUsersOwnDriversAreEditable) {
  // The key itself must be custom: "customer=1" is another key, and in "id=custom=" the text is
  // only part of a value.
  const struct {
    const char* description;
    bool editable;
  } cases[] = {
      {"id=driver1|type=jbod|components=a|size=1|custom=", true},
      {"custom=|id=x", true},
      {"type=drive|id=/dev/sda", false},
      {"type=file|id=/x|customer=1", false},
      {"type=jbod|id=custom=", false},
      {"", false},
  };
  for (const auto& test : cases) EXPECT_EQ(isCustomDriver(test.description), test.editable) << test.description;
}

TEST(DriverFieldsTest, SpinValuesAreClampedToSixtyFourBits) {
  const struct {
    double value;
    uint64_t bytes;
  } cases[] = {
      {-1.0, 0},
      {-1e300, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {0.0, 0},
      {0.4, 0},
      {511.6, 512},
      {1e12, 1000000000000u},
      {9007199254740993.0, 9007199254740992u},
      {std::ldexp(1.0, 63), k2To63},
      {std::ldexp(1.0, 64) - 2048.0, UINT64_MAX - 2047},
      {std::ldexp(1.0, 64), UINT64_MAX},
      {1e300, UINT64_MAX},
      {std::numeric_limits<double>::infinity(), UINT64_MAX},
  };
  for (const auto& test : cases) EXPECT_EQ(spinValueToBytes(test.value), test.bytes) << test.value;
}

}  // namespace
