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
// read at most once, the first time a candidate needs it, and indexed by the
// root-child clusters it names, so a candidate looks only at the runs naming its own.
class Fat32RootSearch {
 public:
  explicit Fat32RootSearch(CreateFSCollectionParameters& params);

  // For a candidate whose geometry allows only FAT32: gives it the best-scoring run
  // at or after its cluster 2 as root part. True when it has a root part afterwards.
  // Checks for a cancel once per run at or after cluster 2 (right after reading each
  // new one); a cancel throws InterruptedException.
  bool find(FSCandidate& candidate);

 private:
  // A directory run that is no subdirectory head.
  struct PlainRun {
    uint32_t lba;
    const DirectoryRun* run;
  };
  // A subdirectory head whose ".." names the root.
  struct RootChild {
    uint32_t lba;
    uint32_t ownCluster;
  };
  // By the cluster 2 that places them: the own clusters of root children, sorted.
  using PlacedChildren = std::unordered_map<uint32_t, std::vector<uint32_t>>;
  // Run (index into plainRuns_) and how many of its directory entries name a cluster.
  using Namings = std::vector<std::pair<uint32_t, uint32_t>>;

  // The root children the geometry places exactly, or null for none.
  const std::vector<uint32_t>* childrenPlacedBy(const FSCandidate::SubDirPart& geometry);
  // Reads the runs from index first on that are not read yet; how many it read.
  size_t readRunsFrom(size_t first);
  // Reads one run and files it under the root-child clusters it names.
  void indexRun(uint32_t index);

  CreateFSCollectionParameters& params_;
  std::vector<PlainRun> plainRuns_;                      // ascending LBA
  std::vector<bool> read_;                               // by plain run
  size_t readFrom_ = 0;                                  // every run from here on is read
  std::vector<RootChild> rootChildren_;                  // ascending LBA
  std::vector<uint32_t> rootChildClusters_;              // sorted, unique
  std::unordered_map<uint32_t, PlacedChildren> placed_;  // by sectors per cluster
  std::unordered_map<uint32_t, Namings> namedBy_;        // by root-child cluster
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> clusters_;
  Namings scores_;  // of one candidate
};

// One candidate on its own (a fresh search each call).
bool findFat32RootDirectory(FSCandidate& candidate, CreateFSCollectionParameters& params);
