// The drive attributes a chosen source gets: identity and labels as given, and
// whether it is a disk with partition tables, a floppy or a volume of its own.
#include "scan/source_attributes.h"

#include "devices/description.h"
#include "scan/disk_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using disk_fixtures::number;
using disk_fixtures::q;
using disk_fixtures::runTools;

// Equals 2880 sectors of 512 bytes, and StandardFloppySizes below lists it among the accepted
// sizes.
constexpr uint64_t kFloppyBytes = 1474560;
// Equals 32768 sectors. A partition starting at sector 2048 leaves 30720 sectors, or 15360 KiB,
// which is the block count the FAT partition case passes to mkfs.vfat.
constexpr uint64_t kDiskBytes = 16 * 1024 * 1024;

// The type goes into the description, bytes and content build the image, and the two flags are the
// expected answers.
struct SourceCase {
  const char* what;
  const char* type;     // of the description
  uint64_t bytes;       // image size
  const char* content;  // shell commands run on $IMG after it was made
  bool usesPartitionTables;
  bool isFloppy;
};

// Rows of type "file" let the image decide: its size and what was written into it. The last four
// rows show the type taking over. A blank floppy-sized image described as "drive" must still count
// as a disk with tables, while a partitioned image described as "floppy", "partition" or "jbod"
// must not.
const std::vector<SourceCase>& sourceCases() {
  static const std::vector<SourceCase> cases = {
      {"floppy made by mkfs.vfat", "file", kFloppyBytes, "mkfs.vfat -F 12 \"$IMG\" >/dev/null", false, true},
      {"blank floppy-sized image", "file", kFloppyBytes, "", false, true},
      {"2.88 MB floppy", "file", 2949120, "mkfs.vfat -F 12 \"$IMG\" >/dev/null", false, true},
      {"floppy-sized disk with a table", "file", kFloppyBytes,
       "echo 'start=63, type=1' | sfdisk -q \"$IMG\"", true, false},
      {"disk with a FAT partition", "file", kDiskBytes,
       "echo 'start=2048, type=6' | sfdisk -q \"$IMG\"\n"
       "mkfs.vfat -F 16 --offset 2048 \"$IMG\" 15360 >/dev/null",
       true, false},
      {"disk whose table names no FAT or NTFS", "file", kDiskBytes,
       "echo 'start=2048, type=83' | sfdisk -q \"$IMG\"", true, false},
      {"GPT disk", "file", kDiskBytes, "printf 'label: gpt\\nstart=2048\\n' | sfdisk -q \"$IMG\"", true, false},
      {"volume without a table", "file", kDiskBytes, "mkfs.vfat -F 16 \"$IMG\" >/dev/null", false, false},
      // A partition entry written into a boot sector's code area: still a volume.
      {"boot sector with table-like bytes", "file", kDiskBytes,
       "mkfs.vfat -F 16 \"$IMG\" >/dev/null\n"
       "printf '\\x00\\x00\\x00\\x00\\x06\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x10\\x00\\x00\\x00' | "
       "dd of=\"$IMG\" bs=1 seek=446 conv=notrunc status=none",
       false, false},
      {"image shorter than a sector", "file", 300, "", false, false},
      {"disk device", "drive", kFloppyBytes, "", true, false},
      {"floppy drive", "floppy", kDiskBytes, "echo 'start=2048, type=6' | sfdisk -q \"$IMG\"", false, true},
      {"partition", "partition", kDiskBytes, "echo 'start=2048, type=6' | sfdisk -q \"$IMG\"", false, false},
      {"software drive", "jbod", kDiskBytes, "echo 'start=2048, type=6' | sfdisk -q \"$IMG\"", false, false},
  };
  return cases;
}

TEST(SourceAttributesTest, KindOfSourceDecidesTheTableAndFloppyFlags) {
  TempDir dir("quarvik-source");
  for (const SourceCase& c : sourceCases()) {
    // Puts the row's name into each failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.what);
    const std::string image = dir.file("source.img");
    // Each row reuses one path, so the old image is removed first; truncate alone would keep the
    // previous row's bytes. The new file reads as zeros, which is what rows with empty content
    // test. IMG is set in the same script so that the row's commands can expand it.
    ASSERT_TRUE(runTools("rm -f " + q(image) + "\ntruncate -s " + number(c.bytes) + " " + q(image) + "\nIMG=" +
                         q(image) + "\n" + c.content));
    CountedPointer<Driver> driver = openImageSource(image);
    ASSERT_NE(driver.get(), nullptr);
    // Built by hand so that a plain image file can be presented under any type, such as "drive" or
    // "floppy".
    const std::string description = std::string("type=") + c.type + "|id=" + image;
    setSourceAttributes(*driver, SourceChoice{description, "label", "label", ""});
    EXPECT_EQ(driver->usesPartitionTables(), c.usesPartitionTables);
    EXPECT_EQ(driver->isFloppy(), c.isFloppy);
  }
}

TEST(SourceAttributesTest, IdentityAndLabelsAreSetInOrder) {
  TempDir dir("quarvik-source");
  // The name contains '|', which also separates the fields of a description, and '%'. The id
  // attribute must still come back as the plain path.
  const std::string image = dir.file("odd|name%.img");
  ASSERT_TRUE(runTools("truncate -s 4096 " + q(image)));
  CountedPointer<Driver> driver = openImageSource(image);
  ASSERT_NE(driver.get(), nullptr);
  // The extra fields at the end check that the options attribute keeps the description word for
  // word, including an empty value and a trailing separator.
  const std::string description = fileDescription(image) + "|ok=|";
  setSourceAttributes(*driver, SourceChoice{description, "Datei (x)", "File (x)", "3|1"});

  const AttributeList& attributes = driver->attributes();
  EXPECT_EQ(attributes.get(drive_key::kId, ""), image);
  EXPECT_EQ(attributes.get(drive_key::kDescription, ""), "Datei (x)");
  EXPECT_EQ(attributes.get(drive_key::kDescriptionBin, ""), "File (x)");
  EXPECT_EQ(attributes.get(drive_key::kIdPath, ""), "3|1");
  EXPECT_EQ(attributes.get(drive_key::kOptions, ""), description);
  // The fallback 9 is neither flag value, so a missing attribute fails here instead of passing as
  // 0.
  EXPECT_EQ(attributes.getByte(drive_key::kUsesPartitionTables, 9), 0);
  EXPECT_EQ(attributes.getByte(drive_key::kIsFloppy, 9), 0);
  const char* order[] = {drive_key::kId,     drive_key::kDescription,         drive_key::kDescriptionBin,
                         drive_key::kIdPath, drive_key::kUsesPartitionTables, drive_key::kIsFloppy,
                         drive_key::kOptions};
  // Comparing each key with its predecessor is enough to fix the whole order, as the positions
  // must strictly increase.
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) {
    EXPECT_LT(attributes.find(order[i - 1]), attributes.find(order[i])) << order[i];
  }

  // Chosen again, the same keys are replaced rather than added twice.
  const std::string before = attributes.encoded();
  setSourceAttributes(*driver, SourceChoice{description, "Datei (x)", "File (x)", "3|1"});
  // Comparing the complete encoding catches a changed order or value as well as a duplicated key.
  EXPECT_EQ(attributes.encoded(), before);
}

TEST(SourceAttributesTest, StandardFloppySizes) {
  for (uint64_t bytes : {163840ull, 184320ull, 327680ull, 368640ull, 737280ull, 1228800ull, 1474560ull, 1720320ull,
                         2949120ull}) {
    EXPECT_TRUE(isStandardFloppySize(bytes)) << bytes;
  }
  // Near misses: 1474048 is one sector below the 1474560 floppy, 1474561 is one byte above it, and
  // 5898240 is twice the largest accepted size. Only exact matches may count.
  for (uint64_t bytes : {0ull, 512ull, 1474048ull, 1474561ull, 1440000ull, 5898240ull}) {
    EXPECT_FALSE(isStandardFloppySize(bytes)) << bytes;
  }
}

// A file that cannot be opened must be reported as a null pointer, which callers test with get()
// as the cases above do.
TEST(SourceAttributesTest, MissingImageGivesNoSource) {
  TempDir dir("quarvik-source");
  EXPECT_EQ(openImageSource(dir.file("absent.img")).get(), nullptr);
}

}  // namespace
