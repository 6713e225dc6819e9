#include "scan/fat_root_search.h"

#include "devices/driver.h"
#include "scan/fat_structures.h"

#include <algorithm>

namespace {
// A candidate needs the FAT32 search only when its directories name clusters that
// a FAT16 volume cannot have.
constexpr uint32_t kFat16ClusterLimit = 0xFFF5;

// The run's sectors as far as a directory can reach; 0 without a driver.
uint64_t runBytes(Driver* driver, uint32_t sectors) {
  if (!driver) return 0;
  return uint64_t(std::min(sectors, kMaxDirectoryRunSectors)) * driver->sectorSize();
}

// Reads the run into buffer; false when it cannot be read.
bool readRun(Driver* driver, uint32_t lba, uint32_t sectors, std::vector<uint8_t>& buffer) {
  const uint64_t bytes = runBytes(driver, sectors);
  if (bytes == 0) return false;
  buffer.resize(size_t(bytes));
  return driver->read(lba, std::min(sectors, kMaxDirectoryRunSectors), buffer.data());
}

// Placed exactly by the geometry: the LBA the voted cluster size and cluster 2 give
// its own cluster. Clusters below 2 hold no directory.
bool placedByGeometry(const FSCandidate::SubDirPart& geometry, uint32_t lba, uint32_t ownCluster) {
  if (ownCluster < 2) return false;
  return uint64_t(geometry.cluster2Lba) + uint64_t(ownCluster - 2) * geometry.sectorsPerCluster == lba;
}

bool needsFat32Search(const FSCandidate& candidate) {
  return candidate.subDir.present &&
         std::max(candidate.subDir.lastCluster, candidate.subDir.maxThisCluster) > kFat16ClusterLimit;
}
}  // namespace

bool vectorContains(const std::vector<int>& values, const int& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::vector<int> rootChildClusters(const FSCandidate& candidate, const ScanEvidenceMap& directoryRuns) {
  std::vector<int> clusters;
  for (const auto& entry : directoryRuns) {
    const DirectoryRun& run = entry.second.directoryRun;
    if (!run.subdirectoryHead || run.parentCluster != 0) continue;
    if (placedByGeometry(candidate.subDir, entry.first, run.ownCluster)) clusters.push_back(int(run.ownCluster));
  }
  return clusters;
}

void subdirectoryEntryClusters(const uint8_t* bytes, size_t size, std::vector<uint32_t>& out) {
  for (size_t offset = 0; size >= FatDirEntry::kSize && offset <= size - FatDirEntry::kSize;
       offset += FatDirEntry::kSize) {
    const FatDirEntry entry(bytes + offset);
    if (entry.nameByte(0) == 0) break;  // the end of the directory
    // Deleted entries count like the others: a lost subdirectory still names its parent.
    if (entry.isLongNamePart() || !(entry.attributes() & FatDirEntry::kDirectory)) continue;
    out.push_back(fatDirStartCluster(entry));
  }
}

int subdirectoryEntriesIn(Driver* driver, uint32_t lba, uint32_t sectors, const std::vector<int>& clusters) {
  std::vector<uint8_t> buffer;
  if (!readRun(driver, lba, sectors, buffer)) return 0;
  std::vector<uint32_t> named;
  subdirectoryEntryClusters(buffer.data(), buffer.size(), named);
  int count = 0;
  for (uint32_t cluster : named) {
    if (vectorContains(clusters, int(cluster))) ++count;
  }
  return count;
}

Fat32RootSearch::Fat32RootSearch(CreateFSCollectionParameters& params) : params_(params) {
  for (const auto& entry : *params_.directoryRuns) {
    const DirectoryRun& run = entry.second.directoryRun;
    if (run.subdirectoryHead && run.parentCluster == 0) rootChildren_.push_back(run.ownCluster);
  }
  std::sort(rootChildren_.begin(), rootChildren_.end());
  rootChildren_.erase(std::unique(rootChildren_.begin(), rootChildren_.end()), rootChildren_.end());
}

const Fat32RootSearch::ClusterCounts& Fat32RootSearch::clustersNamedBy(uint32_t lba, const DirectoryRun& run) {
  const auto known = runs_.find(lba);
  if (known != runs_.end()) return known->second;
  ClusterCounts& counts = runs_[lba];
  clusters_.clear();
  if (readRun(params_.driver, lba, run.sectors, buffer_)) {
    subdirectoryEntryClusters(buffer_.data(), buffer_.size(), clusters_);
  }
  // Only clusters some candidate could ask about are worth keeping.
  std::sort(clusters_.begin(), clusters_.end());
  for (uint32_t cluster : clusters_) {
    if (!std::binary_search(rootChildren_.begin(), rootChildren_.end(), cluster)) continue;
    if (!counts.empty() && counts.back().first == cluster) {
      ++counts.back().second;
    } else {
      counts.emplace_back(cluster, 1);
    }
  }
  return counts;
}

bool Fat32RootSearch::find(FSCandidate& candidate) {
  if (!needsFat32Search(candidate)) return candidate.rootDir.present;
  const std::vector<int> children = rootChildClusters(candidate, *params_.directoryRuns);
  if (children.empty()) return candidate.rootDir.present;
  std::vector<uint32_t> wanted(children.begin(), children.end());
  std::sort(wanted.begin(), wanted.end());

  const uint32_t cluster2Lba = candidate.subDir.cluster2Lba;
  int best = 0;
  for (auto it = params_.directoryRuns->lower_bound(cluster2Lba); it != params_.directoryRuns->end(); ++it) {
    const DirectoryRun& run = it->second.directoryRun;
    if (run.subdirectoryHead) continue;
    // The root of a FAT32 volume usually starts at cluster 2.
    int score = it->first == cluster2Lba ? 1 : 0;
    for (const auto& named : clustersNamedBy(it->first, run)) {
      if (std::binary_search(wanted.begin(), wanted.end(), named.first)) score += int(named.second);
    }
    if (score > best) {  // ties keep the earlier run
      candidate.rootDir.present = true;
      candidate.rootDir.lba = it->first;
      candidate.rootDir.lastCluster = run.maxCluster;
      best = score;
    }
    params_.check();
  }
  return candidate.rootDir.present;
}

bool findFat32RootDirectory(FSCandidate& candidate, CreateFSCollectionParameters& params) {
  Fat32RootSearch search(params);
  return search.find(candidate);
}
