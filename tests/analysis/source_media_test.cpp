// Output is kept off the media being recovered. Image files and the members of
// software drives are matched by inode, so every name of the file counts; a file
// system mounted from the source (through a loop device, or stacked on it) is
// matched by device number.
#include "analysis/source_media.h"

#include "devices/component_ids.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "scan/source_attributes.h"
#include "support/command.h"
#include "support/file_tree.h"
#include "support/loop_device.h"
#include "support/scratch_mount.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Destinations {
  std::vector<std::string> onSource;
  std::vector<std::string> elsewhere;
};

void expectHeld(const SourceMedia& media, const Destinations& destinations) {
  for (const std::string& path : destinations.onSource) EXPECT_TRUE(media.holds(path)) << path;
  for (const std::string& path : destinations.elsewhere) EXPECT_FALSE(media.holds(path)) << path;
}

class SourceMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.img", "b.img", "c.img", "other.img", "d,e%.img"})
      tree_.writeFile(name, std::string(4096, 'x'));
    ASSERT_EQ(link(path("b.img").c_str(), path("hard-link-to-b").c_str()), 0);
    tree_.link("symlink-to-c", path("c.img"));
    tree_.makeFolder("out");
  }
  std::string path(const std::string& name) const { return tree_.path(name); }

  FileTree tree_{"quarvik-source-media"};
};

TEST_F(SourceMediaTest, ImageFilesAndSoftwareDriveMembersHoldOnlyThemselves) {
  DescriptionList list;
  list.items().push_back("type=range|id=middle of c|components=" + path("symlink-to-c") +
                         "|rangeOffset=0|rangeSize=512");
  list.items().push_back("type=jbod|id=joined|components=" + path("b.img") + ", middle of c");
  struct Case {
    const char* what;
    std::string description;
    Destinations destinations;
  };
  const std::vector<std::string> beside = {path("out"), path("out/report.txt"), path("missing/deeper/scan.bin"),
                                           path("other.img"), path("new.img")};
  const Case cases[] = {
      {"image file", fileDescription(path("a.img")), {{path("a.img")}, beside}},
      {"RAID 5 of image files",
       "type=raid5|id=r5|blockSize=512|components=" + path("a.img") + "," + path("b.img") + "," + path("c.img"),
       {{path("a.img"), path("hard-link-to-b"), path("symlink-to-c")}, beside}},
      {"RAID 0 over software drives of the list",
       "type=raid0|id=r0|blockSize=512|components=joined, " + path("a.img"),
       {{path("a.img"), path("b.img"), path("c.img")}, beside}},
      {"JBOD over a file whose name holds a comma",
       DescriptionBuilder()
           .add("type", "jbod")
           .add("id", "j")
           .add("components", appendComponentId(appendComponentId("", path("d,e%.img")), path("a.img")))
           .text(),
       {{path("d,e%.img"), path("a.img")}, beside}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectHeld(SourceMedia(c.description, &list), c.destinations);
  }
}

TEST_F(SourceMediaTest, TheSourceOfADriverIsItsOptions) {
  CountedPointer<Driver> driver = openImageSource(path("a.img"));
  ASSERT_NE(driver.get(), nullptr);
  EXPECT_TRUE(writesToSource(driver.get(), nullptr, path("a.img")));
  EXPECT_FALSE(writesToSource(driver.get(), nullptr, path("out/a.img")));
  EXPECT_FALSE(writesToSource(nullptr, nullptr, path("a.img")));
}

// A machine whose sysfs shows a loop device backed by the image, with the number of
// the file system the test folder lies on: that file system is then the image's.
TEST_F(SourceMediaTest, LoopDevicesBackedByTheSourceAreFoundInSysfs) {
  struct stat folder;
  ASSERT_EQ(stat(path("out").c_str(), &folder), 0);
  const std::string number = std::to_string(major(folder.st_dev)) + ":" + std::to_string(minor(folder.st_dev));
  for (const char* backing : {"a.img", "other.img"}) {
    SCOPED_TRACE(backing);
    FileTree sysfs("quarvik-fake-sysfs");
    sysfs.writeFile("block/loop9/dev", number + "\n");
    sysfs.writeFile("block/loop9/size", "8\n");
    sysfs.writeFile("block/loop9/loop/backing_file", path(backing) + "\n");
    ScopedEnv root("QUARVIK_SYSFS_ROOT", sysfs.path("").c_str());
    const bool backedBySource = std::string(backing) == "a.img";
    EXPECT_EQ(SourceMedia(fileDescription(path("a.img")), nullptr).holds(path("out/report.txt")), backedBySource);
  }
}

// A listing or a scan written into a file system mounted from the source would land
// inside it: by the kernel through a loop device (the file system has the loop
// device's number), or by ntfs-3g straight from the image (FUSE gives it a number of
// its own; the mount table names the image). Needs root.
TEST_F(SourceMediaTest, AFileSystemMountedFromTheSourceIsRefused) {
  const std::string image = path("volume.img");
  const std::string mountPoint = path("mounted");
  const Destinations destinations = {{mountPoint, mountPoint + "/report.txt", mountPoint + "/sub/Scan.bin"},
                                     {path("out/report.txt"), path("other.img")}};
  const std::string raid =
      "type=raid5|id=r5|blockSize=512|components=" + path("a.img") + "," + image + "," + path("b.img");
  ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image)), 0);
  int mounts = 0;
  {
    LoopDevice loop(image, 512);
    if (!loop.path().empty()) {
      ScratchMount mount(
          loop.path(), mountPoint,
          {{"mkfs.vfat \"$D\"", "mount \"$D\" \"$M\""}, {"mkfs.ext2 -q -F \"$D\"", "mount \"$D\" \"$M\""}});
      if (mount.mounted()) {
        ++mounts;
        for (const std::string& source : {fileDescription(image), "type=drive|id=" + loop.path(), raid}) {
          SCOPED_TRACE("loop device: " + source);
          expectHeld(SourceMedia(source, nullptr), destinations);
        }
      }
    }
  }
  {
    ScratchMount mount(image, mountPoint, {{"mkntfs -F -Q -q \"$D\"", "ntfs-3g \"$D\" \"$M\""}});
    if (mount.mounted()) {
      ++mounts;
      for (const std::string& source : {fileDescription(image), raid}) {
        SCOPED_TRACE("FUSE: " + source);
        expectHeld(SourceMedia(source, nullptr), destinations);
      }
    }
  }
  if (mounts == 0) GTEST_SKIP() << "nothing can be mounted here";
}

// An image file kept on a file system mounted from the source, itself attached to a
// loop device and mounted: what is written into that mount lands on the source too.
// Needs root.
TEST_F(SourceMediaTest, AMountOfAnImageStoredOnTheSourceIsOnTheSource) {
  const std::string outer = path("outer.img");
  const std::string outerMount = path("outer");
  const std::string innerMount = path("inner");
  ASSERT_EQ(commandStatus("truncate -s 16M " + shellQuote(outer)), 0);
  LoopDevice outerLoop(outer, 512);
  if (outerLoop.path().empty()) GTEST_SKIP() << "no loop devices here";
  const std::initializer_list<ScratchMount::Way> ways = {{"mkfs.ext2 -q -F \"$D\"", "mount \"$D\" \"$M\""},
                                                         {"mkfs.vfat \"$D\"", "mount \"$D\" \"$M\""}};
  ScratchMount outerFs(outerLoop.path(), outerMount, ways);
  if (!outerFs.mounted()) GTEST_SKIP() << "nothing can be mounted here";
  const std::string inner = outerMount + "/inner.img";
  ASSERT_EQ(commandStatus("truncate -s 4M " + shellQuote(inner)), 0);
  LoopDevice innerLoop(inner, 512);
  ASSERT_FALSE(innerLoop.path().empty());
  ScratchMount innerFs(innerLoop.path(), innerMount, ways);
  ASSERT_TRUE(innerFs.mounted());

  const Destinations destinations = {{innerMount, innerMount + "/report.txt", inner},
                                     {path("out/report.txt"), path("other.img")}};
  for (const std::string& source : {fileDescription(outer), "type=drive|id=" + outerLoop.path()}) {
    SCOPED_TRACE(source);
    expectHeld(SourceMedia(source, nullptr), destinations);
  }
}

}  // namespace
