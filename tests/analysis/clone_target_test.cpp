// What a clone destination can hold and whether it lies on the source, answered by
// the file systems and the device numbers rather than by names.
#include "analysis/clone_target.h"

#include "devices/description.h"
#include "devices/driver.h"
#include "support/bytes_reader.h"
#include "support/command.h"
#include "support/loop_device.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool onSource(const std::string& sourceDescription, const std::string& destinationDescription) {
  Driver source(CountedPointer<dt::Reader>(new BytesReader({})), 512);
  source.attributes().set(drive_key::kOptions, sourceDescription);
  return cloneTargetOnSource(&source, nullptr, destinationDescription);
}

// A disk whose mounted file system holds image files: an image on it lies on the
// disk, and the disk holds the images kept on it and the image behind it.
TEST(CloneTarget, SharedStorageIsFoundByNumbersBothWays) {
  TempDir folder("quarvik-clone-target");
  const std::string disk = folder.file("disk.img"), mount = folder.file("mnt"), other = folder.file("other.img");
  ASSERT_EQ(commandStatus("truncate -s 16M " + shellQuote(disk) + " " + shellQuote(other)), 0);
  LoopDevice loop(disk, 512);
  if (loop.path().empty()) GTEST_SKIP() << "no loop devices here";
  ScratchMount fileSystem(loop.path(), mount, {{"mkfs.ext2 -q -F \"$D\"", "mount \"$D\" \"$M\""}});
  if (!fileSystem.mounted()) GTEST_SKIP() << "nothing can be mounted here";
  const std::string kept = mount + "/kept.img";
  ASSERT_EQ(commandStatus("truncate -s 1M " + shellQuote(kept)), 0);
  const std::string device = "type=drive|id=" + loop.path();

  struct Case {
    const char* name;
    std::string source, destination;
    bool shared;
  };
  const Case cases[] = {
      {"a new image on the mounted disk", device, fileDescription(mount + "/copy.img"), true},
      {"an image elsewhere", device, fileDescription(other), false},
      {"the disk holding a source image", fileDescription(kept), device, true},
      {"the disk made of the source image", fileDescription(disk), device, true},
      {"the disk, for an image elsewhere", fileDescription(other), device, false},
  };
  for (const Case& c : cases) EXPECT_EQ(onSource(c.source, c.destination), c.shared) << c.name;
}

// Areas are compared where they lie on the disk: one file or device at both ends,
// or a partition and the disk holding it, counted from the disk's start.
TEST(CloneTarget, AreasOverlapWhereTheyLieOnTheDisk) {
  TempDir folder("quarvik-clone-target");
  const std::string image = folder.file("disk.img"), other = folder.file("other.img");
  ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image) + " " + shellQuote(other) +
                          " && echo 'start=2048, size=8192, type=83' | sfdisk -q " + shellQuote(image) +
                          " >/dev/null"),
            0);
  struct Case {
    const char* name;
    std::string source;
    uint64_t sourceLba;
    std::string destination;
    uint64_t destinationLba, count;
    bool overlap;
  };
  std::vector<Case> cases = {
      {"one image, areas apart", image, 0, image, 100, 100, false},
      {"one image, areas sharing a sector", image, 0, image, 99, 100, true},
      {"two images", image, 0, other, 0, 100, false},
  };
  LoopDevice loop(image, 512, true);
  const std::string partition = loop.path().empty() ? "" : loop.firstPartition();
  if (!partition.empty()) {
    const std::string disk = loop.path();
    cases.push_back({"the partition onto its disk's first sectors", partition, 0, disk, 0, 2048, false});
    cases.push_back({"the partition onto itself on its disk", partition, 0, disk, 2100, 100, true});
    cases.push_back({"the disk onto its partition", disk, 2048, partition, 1, 1, false});
    cases.push_back({"the disk onto its partition's sector", disk, 2049, partition, 1, 1, true});
  }
  for (const Case& c : cases)
    EXPECT_EQ(cloneAreasOverlap(c.source, c.sourceLba, c.destination, c.destinationLba, c.count), c.overlap) << c.name;
  if (partition.empty()) GTEST_SKIP() << "no partitioned loop devices here; only the image files were compared";
}

// The preferences' limit bounds an image file, except 0, which sets none.
TEST(CloneTarget, AFileSizeLimitOfZeroIsNoLimit) {
  TempDir folder("quarvik-clone-target");
  const std::string path = folder.file("copy.img");
  const uint64_t largest = largestFileAt(path);
  EXPECT_GT(largest, uint64_t(1) << 40) << "this folder's file system holds large files";
  EXPECT_EQ(fileDestinationCapacity(path, 0), largest);
  EXPECT_EQ(fileDestinationCapacity(path, 512000), 512000u);
}

}  // namespace
