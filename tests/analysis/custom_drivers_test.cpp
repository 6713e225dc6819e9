/*
 * Checks how keepCustomDrivers merges a fresh list into an old one: the fresh entries come first,
 * then the old entries that carry a custom key, even one with an empty value.
 */
#include "analysis/custom_drivers.h"

#include <gtest/gtest.h>

namespace {

TEST(KeepCustomDriversTest, TheUsersDrivesFollowTheFreshListInTheirOldOrder) {
  DescriptionList list;
  list.items() = {"type=raid5|id=mine|custom=", "type=drive|id=/dev/sda", "type=file|id=/x|customer=1",
                  "type=jbod|id=second|components=a,b|custom=yes"};
  keepCustomDrivers(list, {"type=drive|id=/dev/sdb", "type=floppy|id=/dev/fd0"});
  const std::vector<std::string> expected = {
      "type=drive|id=/dev/sdb", "type=floppy|id=/dev/fd0",
      "type=raid5|id=mine|custom=", "type=jbod|id=second|components=a,b|custom=yes"};
  EXPECT_EQ(list.items(), expected);

  // Refreshing with the list's own entries keeps each custom drive once.
  const std::vector<std::string> same = list.items();
  // The second refresh drops sdb and fd0, which came from the earlier fresh list.
  keepCustomDrivers(list, {"type=drive|id=/dev/sdc"});
  EXPECT_EQ(list.items(), (std::vector<std::string>{"type=drive|id=/dev/sdc", same[2], same[3]}));
}

}  // namespace
