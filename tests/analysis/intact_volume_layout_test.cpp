// An intact volume needs no repair: the layout leaves its boot sector alone,
// also when the volume has no sub-folders to tell its cluster size.
#include "analysis/analyzer.h"

#include <gtest/gtest.h>

#include <string>

#include "../tree/fat_tree_fixtures.h"
#include "devices/description.h"
#include "scan/fs_candidate.h"
#include "scan/source_attributes.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace {

// The volume holds a single file in its root, so the layout has no sub-folder to work out the
// cluster size from and could be tempted to rewrite a correct boot sector.
TEST(IntactVolumeLayout, AVolumeWithRootFilesOnlyKeepsItsBootSector) {
  struct Case {
    const char* options;  // for mkfs.vfat
    const char* size;
  };
  // The last case is close to the FAT12 limit: 16M in clusters of 8 sectors is 4096 clusters
  // before the FATs and the root folder are taken off, and FAT16 starts at 4085.
  const Case cases[] = {{"-F 12 -s 1", "1440K"}, {"-F 16 -s 1", "8M"}, {"-F 16 -s 8", "16M"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir("quarvik-intact");
    const std::string image = dir.file("volume.img");
    const std::string file = dir.file("A.TXT");
    ASSERT_EQ(commandStatus("truncate -s " + std::string(c.size) + " " + shellQuote(image) + " && mkfs.vfat " +
                            c.options + " " + shellQuote(image) + " >/dev/null && echo data > " + shellQuote(file) +
                            " && mcopy -i " + shellQuote(image) + " " + shellQuote(file) + " ::/"),
              0);
    Analyzer analyzer(nullptr);
    analyzer.state().setDriver(fat_tree_fixtures::openDriver(image));
    setSourceAttributes(*analyzer.state().driver(), SourceChoice{fileDescription(image), "volume", "volume", ""});
    const uint64_t sectors = analyzer.state().driver()->sectorCount();
    // A scan that stopped early would leave the analysis with partial evidence, so the whole image
    // must be covered first.
    ASSERT_EQ(analyzer.scan(0, sectors, nullptr), sectors);
    analyzer.analyzeDrive();
    const FSCandidate* volume = nthSelectedFileSystem(analyzer.state().layout(), 0);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->dl.bootRepair.status, SectorRepair::kUnchanged);
    // The status above speaks for one volume's boot sector; this rules out pending changes to
    // other sectors too.
    EXPECT_TRUE(analyzer.state().sectorChanges().empty());
  }
}

}  // namespace
