// The file Save Raw Data writes into is a new file off the source: the source
// image, a member of the source, a file system mounted from it and device nodes
// are refused before anything is made, and a taken name is kept untouched while the
// data goes to the next numbered name.
#include "analysis/raw_data_target.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "scan/source_attributes.h"
#include "support/command.h"
#include "support/file_tree.h"
#include "support/loop_device.h"
#include "support/scratch_mount.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// Directory iteration has no fixed order, so the names go into a set that can be compared before
// and after. Sub-folders are listed by name but not entered.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A failed read gives "(missing)", which equals none of the contents the tests expect, so a lost
// file shows up as a readable mismatch. The length is passed on so that zero bytes don't cut the
// text short.
std::string contentOf(const std::string& path) {
  gchar* content = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &content, &length, nullptr)) return "(missing)";
  std::string text(content, length);
  g_free(content);
  return text;
}

class RawDataTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.writeFile("a.img", std::string(4096, 'a'));
    tree_.writeFile("b.img", std::string(4096, 'b'));
    // A hard link is the same file under an unrelated name, so comparing paths alone would not
    // recognise it as the source.
    ASSERT_EQ(link(path("a.img").c_str(), path("second-name-of-a").c_str()), 0);
    tree_.makeFolder("out");
  }
  std::string path(const std::string& name) const { return tree_.path(name); }

  // Opening the target refuses, names the chosen path, and leaves every file and
  // the folder as they were.
  void expectRefused(const Driver* source, const std::string& chosen, const char* reason) {
    SCOPED_TRACE(chosen);
    const std::string folder = std::filesystem::path(chosen).parent_path();
    // The names in /dev can change while the test runs, so that folder is neither listed here nor
    // compared below.
    const std::set<std::string> before = folder == "/dev" ? std::set<std::string>() : namesIn(folder);
    dt::WriterFile writer;
    const RawDataTarget target = openRawDataTarget(source, nullptr, chosen, writer);
    EXPECT_FALSE(target.opened);
    EXPECT_NE(target.message.find(chosen), std::string::npos) << target.message;
    EXPECT_NE(target.message.find(reason), std::string::npos) << target.message;
    if (folder != "/dev") {
      // Equal names show that nothing was created or removed, but not that contents survived; the
      // tests check those themselves with contentOf.
      EXPECT_EQ(namesIn(folder), before);
    }
  }

  FileTree tree_{"quarvik-raw-target"};
};

TEST_F(RawDataTargetTest, TheSourceItsMembersAndDevicesAreRefused) {
  CountedPointer<Driver> image = openImageSource(path("a.img"));
  ASSERT_NE(image.get(), nullptr);
  // Here a.img is the second component, so a check that looked only at the first member would let
  // it through.
  CountedPointer<Driver> joined = openSource(nullptr, "type=jbod|id=joined|components=" + path("b.img") + "," +
                                                          path("a.img"),
                                             "joined", nullptr);
  ASSERT_NE(joined.get(), nullptr);
  for (const Driver* source : {image.get(), joined.get()}) {
    expectRefused(source, path("a.img"), "source drive");
    expectRefused(source, path("second-name-of-a"), "source drive");
    expectRefused(source, "/dev/null", "is a device");
  }
  // Only the joined source is tried with b.img, since that file is no part of the single image.
  expectRefused(joined.get(), path("b.img"), "source drive");
  EXPECT_EQ(contentOf(path("a.img")), std::string(4096, 'a'));
  EXPECT_EQ(contentOf(path("b.img")), std::string(4096, 'b'));
}

TEST_F(RawDataTargetTest, ATakenNameIsKeptAndTheDataGoesBesideIt) {
  CountedPointer<Driver> source = openImageSource(path("a.img"));
  ASSERT_NE(source.get(), nullptr);
  tree_.writeFile("out/data.img", "keep me");
  struct Case {
    std::string chosen;
    std::string written;
  };
  // Both targets lie in a folder beside a.img: sharing a file system with the source image is no
  // ground for refusal, only being stored inside the source is. The first name is taken, so
  // data.img becomes data-1.img with the number before the extension; the second is free and used
  // as chosen.
  const Case cases[] = {{path("out/data.img"), path("out/data-1.img")}, {path("out/new.img"), path("out/new.img")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    dt::WriterFile writer;
    const RawDataTarget target = openRawDataTarget(source.get(), nullptr, c.chosen, writer);
    ASSERT_TRUE(target.opened) << target.message;
    EXPECT_EQ(target.path, c.written);
    EXPECT_EQ(target.renamed, c.written != c.chosen);
    if (target.renamed) {
      EXPECT_NE(target.message.find(c.written), std::string::npos) << target.message;
    } else {
      EXPECT_TRUE(target.message.empty()) << target.message;
    }
    ASSERT_TRUE(writer.write(0, "raw", 3));
    // The file is closed before it is read back, so that the check sees everything that was
    // written.
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(contentOf(c.written), "raw");
  }
  // Checked after the loop, so it covers the writes of both cases.
  EXPECT_EQ(contentOf(path("out/data.img")), "keep me");
}

// Needs root: the source image attached to a loop device and mounted.
TEST_F(RawDataTargetTest, AFileSystemMountedFromTheSourceIsRefused) {
  const std::string image = path("volume.img");
  ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image)), 0);
  LoopDevice loop(image, 512);
  if (loop.path().empty()) GTEST_SKIP() << "no loop devices here";
  // Declared after the loop device, the mount is destroyed before it. Either file system will do,
  // as the checks below depend on where the files are stored and not on the format.
  ScratchMount mount(loop.path(), path("mounted"),
                     {{"mkfs.vfat \"$D\"", "mount \"$D\" \"$M\""}, {"mkfs.ext2 -q -F \"$D\"", "mount \"$D\" \"$M\""}});
  if (!mount.mounted()) GTEST_SKIP() << "nothing can be mounted here";
  CountedPointer<Driver> source = openImageSource(image);
  ASSERT_NE(source.get(), nullptr);
  // Written after mounting, so the file lands inside the source's volume and not in the folder
  // underneath the mount point.
  tree_.writeFile("mounted/data.img", "on the source");
  expectRefused(source.get(), path("mounted/data.img"), "source drive");
  // No file of this name exists yet, so there is nothing to compare with the source: the refusal
  // has to come from the folder's file system and its backing device.
  expectRefused(source.get(), path("mounted/new.img"), "source drive");
  EXPECT_EQ(contentOf(path("mounted/data.img")), "on the source");
}

}  // namespace
