#include "scan/candidate_driver.h"

#include "devices/driver.h"

void CreateFSCollection(FSCollection& out, CreateFSCollectionParameters& params) {
  // Later stages build on what earlier ones found: the order is part of the result.
  out.clear();
  addPartitionEntryCandidates(out, params);
  params.check();
  addBootSectorCandidates(out, params);
  params.check();
  addSubdirectoryGeometry(out, params);
  params.check();
  addRootDirectories(out, params);
  params.check();
  addFats(out, params);
  params.check();
  addNtfsVolumes(out, params);
  params.check();
  computeSizeRanges(out, params);
  params.check();
}

uint32_t candidateWindowSectors(const Driver& driver) {
  // The geometry readers never give more than 256 heads or 63 sectors.
  return uint32_t(driver.heads() * 4 * driver.sectorsPerTrack());
}

void markSelectedCandidates(FSCollection& collection) {
  for (FSCandidate& c : collection) {
    int fsKind, fatKind;
    classifyPartitionType(expectedPartitionType(c), fsKind, fatKind);
    c.selected = fsKind == kFsKindFat || fsKind == kFsKindNtfs;
  }
}
