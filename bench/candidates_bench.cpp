// Times the candidate search over synthetic scan results the size of a large, busy
// disk: 1,000 volumes (FAT16 and FAT32 with boot sectors, FAT32 known only from its
// partition entry and directories, NTFS with boot sectors and $MFT records) with
// 100,000 directory runs between them. The source reads as zeros.
// With --stages each stage is run and timed on its own afterwards.
//   candidates_bench [--stages] [VOLUMES [RUNS_PER_VOLUME]]
#include "devices/driver.h"
#include "foundation/pointers.h"
#include "scan/candidate_driver.h"
#include "scan/candidate_filters.h"
#include "scan/scan_results.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr uint32_t kVolumeSectors = 1000000;
constexpr uint32_t kFirstVolume = 2048;

class ZeroReader : public dt::Reader {
 public:
  explicit ZeroReader(uint64_t bytes) { setSize(bytes); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    std::memset(buffer, 0, length);
    return true;
  }
};

struct Builder {
  ScanResults& results;

  void table(uint32_t lba, uint32_t slot, uint8_t type, uint32_t start, uint32_t sectors) {
    ScanEvidence& e = results.partitionTables[lba];
    e.partitionTable.entries[slot] = {type, start, sectors};
  }
  void boot(uint32_t lba, const BootParams& params) {
    ScanEvidence e;
    e.bootParams = params;
    results.bootSectors.emplace(lba, e);
  }
  void fatStart(uint32_t lba, FatKind kind) {
    ScanEvidence e;
    e.fatKind = kind;
    results.fatStarts.emplace(lba, e);
  }
  void run(uint32_t lba, uint32_t sectors, bool head, uint32_t own, uint32_t parent, uint32_t maxCluster) {
    ScanEvidence e;
    e.directoryRun.sectors = sectors;
    e.directoryRun.subdirectoryHead = head;
    e.directoryRun.ownCluster = own;
    e.directoryRun.parentCluster = parent;
    e.directoryRun.maxCluster = maxCluster;
    results.directoryRuns.emplace(lba, e);
  }
  void record(uint32_t lba, uint8_t kind, uint64_t lcn, uint64_t size) {
    ScanEvidence e;
    e.specialRecord.kind = kind;
    e.specialRecord.dataLcn = lcn;
    e.specialRecord.dataSize = size;
    results.specialRecords.emplace(lba, e);
  }

  // A FAT volume: root directory run, subdirectory heads placed by the geometry,
  // and plain runs (later clusters of directories) after each head.
  void fatDirectories(uint32_t cluster2, uint32_t clusterSectors, uint32_t rootLba, uint32_t rootSectors,
                      uint32_t firstCluster, uint32_t runs) {
    run(rootLba, rootSectors, false, 0, 0, firstCluster + 2 * runs);
    uint32_t parent = 0;
    for (uint32_t made = 1, i = 0; made < runs; ++i) {
      const uint32_t own = firstCluster + 8 * i;
      const uint32_t lba = cluster2 + (own - 2) * clusterSectors;
      run(lba, 1, true, own, parent, own + 1);
      if (++made < runs) {
        run(lba + 2 * clusterSectors, 1, false, 0, 0, own + 3);
        ++made;
      }
      parent = (i % 4 == 0) ? 0 : own;
    }
  }
};

BootParams fatBoot(uint32_t total, uint32_t clusterSectors, uint32_t perFat, uint32_t reserved, uint32_t rootEntries) {
  BootParams p;
  p.kind = BootParams::kFat;
  p.fat.totalSectors = total;
  p.fat.sectorsPerCluster = clusterSectors;
  p.fat.sectorsPerFAT = perFat;
  p.fat.reservedSectors = reserved;
  p.fat.rootEntries = rootEntries;
  p.fat.rootCluster = rootEntries == 0 ? 2 : 0;
  p.fat.rootDirectoryLbaOffset = reserved + 2 * perFat;
  p.fat.dataLbaOffset = p.fat.rootDirectoryLbaOffset + rootEntries * 32 / 512;
  return p;
}

BootParams ntfsBoot(uint64_t total, uint64_t mirrCluster) {
  BootParams p;
  p.kind = BootParams::kNtfs;
  p.ntfs.totalSectors = total;
  p.ntfs.sectorsPerCluster = 8;
  p.ntfs.MFTCluster = 4;
  p.ntfs.MFTMirrCluster = mirrCluster;
  p.ntfs.sectorsPerFileRecord = 2;
  return p;
}

void buildResults(ScanResults& results, uint32_t volumes, uint32_t runsPerVolume) {
  Builder b{results};
  for (uint32_t i = 0; i < volumes; ++i) {
    const uint32_t start = kFirstVolume + i * kVolumeSectors;
    // One table sector per four volumes, just before the first of them.
    const uint32_t tableOf = kFirstVolume - 1 + (i / 4) * 4 * kVolumeSectors;
    switch (i % 4) {
      case 0: {  // FAT16 with its boot sector
        const BootParams p = fatBoot(kVolumeSectors, 16, 256, 1, 512);
        b.table(tableOf, i % 4, 0x06, start, kVolumeSectors);
        b.boot(start, p);
        b.fatStart(start + 1, kFat16);
        b.fatStart(start + 257, kFat16);
        b.fatDirectories(start + p.fat.dataLbaOffset, 16, start + p.fat.rootDirectoryLbaOffset, 32, 3,
                         runsPerVolume);
        break;
      }
      case 1: {  // FAT32 with its boot sector and backup
        const BootParams p = fatBoot(kVolumeSectors, 8, 977, 32, 0);
        b.table(tableOf, i % 4, 0x0C, start, kVolumeSectors);
        b.boot(start, p);
        b.boot(start + 6, p);
        b.fatStart(start + 32, kFat32);
        b.fatStart(start + 32 + 977, kFat32);
        b.fatDirectories(start + p.fat.dataLbaOffset, 8, start + p.fat.dataLbaOffset, 8, 70000, runsPerVolume);
        break;
      }
      case 2: {  // FAT32 known from its entry and directories only
        b.table(tableOf, i % 4, 0x0B, start, kVolumeSectors);
        b.fatStart(start + 32, kFat32);
        b.fatStart(start + 32 + 977, kFat32);
        const uint32_t cluster2 = start + 32 + 2 * 977;
        b.fatDirectories(cluster2, 8, cluster2, 8, 70000, runsPerVolume);
        break;
      }
      default: {  // NTFS: boot sectors, $MFT, $MFTMirr and $Bitmap records and their mirror copies
        const uint64_t mirr = 50000 + i;
        b.table(tableOf, i % 4, 0x07, start, kVolumeSectors);
        b.boot(start, ntfsBoot(kVolumeSectors - 1, mirr));
        b.boot(start + kVolumeSectors - 1, ntfsBoot(kVolumeSectors - 1, mirr));
        b.record(start + 32, SpecialFileRecord::kMft, 4, 1 << 20);
        b.record(start + 34, SpecialFileRecord::kMftMirr, mirr, 4096);
        b.record(start + 42, SpecialFileRecord::kBitmap, 100, kVolumeSectors / 64);
        b.record(uint32_t(start + mirr * 8), SpecialFileRecord::kMft, 4, 1 << 20);
        b.record(uint32_t(start + mirr * 8 + 2), SpecialFileRecord::kMftMirr, mirr, 4096);
        // Stray directory sectors inside files.
        for (uint32_t r = 0; r < runsPerVolume; ++r) b.run(start + 600000 + r * 16, 1, false, 0, 0, r + 10);
        break;
      }
    }
  }
}

// The seven stages in the driver's order, each timed.
void timeStages(CreateFSCollectionParameters& params) {
  using Stage = void (*)(FSCollection&, CreateFSCollectionParameters&);
  const struct {
    const char* name;
    Stage run;
  } stages[] = {
      {"1 partition entries", addPartitionEntryCandidates}, {"2 boot sectors", addBootSectorCandidates},
      {"3 subdirectory geometry", addSubdirectoryGeometry}, {"4 root directories", addRootDirectories},
      {"5 FATs", addFats},                                  {"6 NTFS volumes", addNtfsVolumes},
      {"7 size ranges", computeSizeRanges},
  };
  FSCollection collection;
  for (const auto& stage : stages) {
    const Clock::time_point start = Clock::now();
    stage.run(collection, params);
    std::printf("  stage %-24s %8.3f s  (%zu candidates)\n", stage.name, secondsSince(start), collection.size());
  }
}

// The heap the scan results hold per directory run: the runs added one by one to an
// empty map, as a scan or a load adds them, with the allocator's count of bytes in
// use before and after (blocks and their headers included).
void printRunMemory(const ScanEvidenceMap& runs) {
  const size_t before = mallinfo2().uordblks;
  ScanEvidenceMap held;
  for (const auto& entry : runs) held.emplace(entry.first, entry.second);
  const size_t after = mallinfo2().uordblks;
  if (held.empty() || after <= before) return;
  const double perRun = double(after - before) / double(held.size());
  std::printf("memory: %.1f bytes per directory run held (an entry is %zu bytes); 20 million runs: %.2f GB\n", perRun,
              sizeof(ScanEvidenceMap::value_type), perRun * 20e6 / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  bool stages = false;
  if (argc > 1 && std::strcmp(argv[1], "--stages") == 0) {
    stages = true;
    --argc;
    ++argv;
  }
  const uint32_t volumes = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1000;
  const uint32_t runsPerVolume = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 100;
  if (volumes == 0 || volumes > 4000 || runsPerVolume < 2 || runsPerVolume > 100000) {
    std::fprintf(stderr, "usage: candidates_bench [--stages] [VOLUMES (1-4000) [RUNS_PER_VOLUME (2-100000)]]\n");
    return 2;
  }

  ScanResults results;
  buildResults(results, volumes, runsPerVolume);
  const uint64_t sectors = uint64_t(kFirstVolume) + uint64_t(volumes) * kVolumeSectors;
  CountedPointer<dt::Reader> reader(new ZeroReader(sectors * 512));
  Driver driver(reader, 512);

  std::printf("evidence: %zu tables, %zu boot sectors, %zu FAT starts, %zu directory runs, %zu special records\n",
              results.partitionTables.size(), results.bootSectors.size(), results.fatStarts.size(),
              results.directoryRuns.size(), results.specialRecords.size());
  printRunMemory(results.directoryRuns);

  Clock::time_point start = Clock::now();
  CreateFSCollectionParameters params(&results, &driver, candidateWindowSectors(driver));
  FSCollection collection;
  CreateFSCollection(collection, params);
  const double searchSeconds = secondsSince(start);

  start = Clock::now();
  FSCollection filtered;
  filterCandidates(filtered, collection, &driver);
  markSelectedCandidates(filtered);
  const double filterSeconds = secondsSince(start);

  size_t selected = 0;
  for (int n = 0; nthSelectedFileSystem(filtered, n); ++n) ++selected;
  std::printf("candidates: %zu found, %zu after filters, %zu selected\n", collection.size(), filtered.size(),
              selected);
  std::printf("CreateFSCollection: %8.3f s\n", searchSeconds);
  std::printf("filters:            %8.3f s\n", filterSeconds);
  if (stages) timeStages(params);
  return 0;
}
