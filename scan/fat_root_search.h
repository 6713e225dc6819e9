#pragma once
// Finding the root directory of a FAT32 volume known from its subdirectories: the
// root is the directory run after cluster 2 that names the most of the
// subdirectories whose ".." entry points at the root.
#include "scan/fs_candidate.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class Driver;

// A FAT directory holds at most 65536 entries, 4096 sectors: a run the scan reports
// longer than that is read only that far.
constexpr uint32_t kMaxDirectoryRunSectors = 4096;

bool vectorContains(const std::vector<int>& values, const int& value);

// The own clusters of the subdirectory heads whose ".." names the root and which sit
// exactly where the candidate's voted geometry puts their cluster, in ascending LBA.
std::vector<int> rootChildClusters(const FSCandidate& candidate, const ScanEvidenceMap& directoryRuns);

// Appends the start cluster of every directory entry (long-name parts excepted) of
// the bytes, up to the first end marker.
void subdirectoryEntryClusters(const uint8_t* bytes, size_t size, std::vector<uint32_t>& out);

// Reads the run in one go (at most kMaxDirectoryRunSectors) and counts its directory
// entries whose start cluster is in the list; a failed read counts 0.
int subdirectoryEntriesIn(Driver* driver, uint32_t lba, uint32_t sectors, const std::vector<int>& clusters);

// The search over the directory-run map for any number of candidates. Every run is
// read at most once, the first time a candidate needs it; afterwards only the
// clusters it names that could be root children are kept.
class Fat32RootSearch {
 public:
  explicit Fat32RootSearch(CreateFSCollectionParameters& params);

  // For a candidate whose geometry allows only FAT32: gives it the best-scoring run
  // at or after its cluster 2 as root part. True when it has a root part afterwards.
  // A cancel at the check after each run throws InterruptedException.
  bool find(FSCandidate& candidate);

 private:
  // Cluster and how many directory entries of the run name it, by cluster.
  using ClusterCounts = std::vector<std::pair<uint32_t, uint32_t>>;

  const ClusterCounts& clustersNamedBy(uint32_t lba, const DirectoryRun& run);

  CreateFSCollectionParameters& params_;
  std::vector<uint32_t> rootChildren_;                // own clusters of the heads whose parent is the root, sorted
  std::unordered_map<uint32_t, ClusterCounts> runs_;  // by run LBA
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> clusters_;
};

// One candidate on its own (a fresh search each call).
bool findFat32RootDirectory(FSCandidate& candidate, CreateFSCollectionParameters& params);
