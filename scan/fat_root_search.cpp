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
    if (!run.subdirectoryHead) {
      plainRuns_.push_back({entry.first, &run});
    } else if (run.parentCluster == 0) {
      rootChildren_.push_back({entry.first, run.ownCluster});
      rootChildClusters_.push_back(run.ownCluster);
    }
  }
  read_.assign(plainRuns_.size(), false);
  readFrom_ = plainRuns_.size();
  std::sort(rootChildClusters_.begin(), rootChildClusters_.end());
  rootChildClusters_.erase(std::unique(rootChildClusters_.begin(), rootChildClusters_.end()),
                           rootChildClusters_.end());
}

const std::vector<uint32_t>* Fat32RootSearch::childrenPlacedBy(const FSCandidate::SubDirPart& geometry) {
  auto known = placed_.find(geometry.sectorsPerCluster);
  if (known == placed_.end()) {
    // Each cluster size places every root child at one cluster 2 at most.
    PlacedChildren& byCluster2 = placed_[geometry.sectorsPerCluster];
    for (const RootChild& child : rootChildren_) {
      if (child.ownCluster < 2) continue;
      const uint64_t offset = uint64_t(child.ownCluster - 2) * geometry.sectorsPerCluster;
      if (offset <= child.lba) byCluster2[uint32_t(child.lba - offset)].push_back(child.ownCluster);
    }
    for (auto& entry : byCluster2) {
      std::vector<uint32_t>& clusters = entry.second;
      std::sort(clusters.begin(), clusters.end());
      clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    }
    known = placed_.find(geometry.sectorsPerCluster);
  }
  const auto children = known->second.find(geometry.cluster2Lba);
  return children == known->second.end() ? nullptr : &children->second;
}

void Fat32RootSearch::indexRun(uint32_t index) {
  const PlainRun& plain = plainRuns_[index];
  clusters_.clear();
  if (readRun(params_.driver, plain.lba, plain.run->sectors, buffer_)) {
    subdirectoryEntryClusters(buffer_.data(), buffer_.size(), clusters_);
  }
  // Only clusters some candidate could ask about are worth keeping.
  std::sort(clusters_.begin(), clusters_.end());
  for (size_t i = 0; i < clusters_.size();) {
    const uint32_t cluster = clusters_[i];
    size_t end = i + 1;
    while (end < clusters_.size() && clusters_[end] == cluster) ++end;
    if (std::binary_search(rootChildClusters_.begin(), rootChildClusters_.end(), cluster)) {
      namedBy_[cluster].emplace_back(index, uint32_t(end - i));
    }
    i = end;
  }
}

size_t Fat32RootSearch::readRunsFrom(size_t first) {
  size_t read = 0;
  for (size_t i = first; i < readFrom_; ++i) {
    if (read_[i]) continue;  // read before a cancel
    indexRun(uint32_t(i));
    read_[i] = true;
    ++read;
    params_.check();
  }
  readFrom_ = std::min(readFrom_, first);
  return read;
}

bool Fat32RootSearch::find(FSCandidate& candidate) {
  if (!needsFat32Search(candidate)) return candidate.rootDir.present;
  const std::vector<uint32_t>* children = childrenPlacedBy(candidate.subDir);
  if (!children) return candidate.rootDir.present;

  const uint32_t cluster2Lba = candidate.subDir.cluster2Lba;
  const size_t first = size_t(std::lower_bound(plainRuns_.begin(), plainRuns_.end(), cluster2Lba,
                                               [](const PlainRun& run, uint32_t lba) { return run.lba < lba; }) -
                              plainRuns_.begin());
  size_t checked = readRunsFrom(first);

  // Only runs naming one of the children, or the run at cluster 2, score at all.
  scores_.clear();
  // The root of a FAT32 volume usually starts at cluster 2.
  if (first < plainRuns_.size() && plainRuns_[first].lba == cluster2Lba) scores_.emplace_back(uint32_t(first), 1);
  for (uint32_t cluster : *children) {
    const auto named = namedBy_.find(cluster);
    if (named == namedBy_.end()) continue;
    for (const auto& naming : named->second) {
      if (naming.first >= first) scores_.push_back(naming);
    }
  }
  std::sort(scores_.begin(), scores_.end());
  uint64_t best = 0;
  for (size_t i = 0; i < scores_.size();) {
    const uint32_t index = scores_[i].first;
    uint64_t score = 0;
    for (; i < scores_.size() && scores_[i].first == index; ++i) score += scores_[i].second;
    if (score > best) {  // ties keep the earlier run
      const PlainRun& plain = plainRuns_[index];
      candidate.rootDir.present = true;
      candidate.rootDir.lba = plain.lba;
      candidate.rootDir.lastCluster = plain.run->maxCluster;
      best = score;
    }
  }
  // One cancel point per run the search covers, as when it stepped through them.
  for (; checked < plainRuns_.size() - first; ++checked) params_.check();
  return candidate.rootDir.present;
}

bool findFat32RootDirectory(FSCandidate& candidate, CreateFSCollectionParameters& params) {
  Fat32RootSearch search(params);
  return search.find(candidate);
}
