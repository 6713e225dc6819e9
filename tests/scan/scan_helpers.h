#pragma once
// Opening an image as a source, scanning it whole, and the parameter records that
// fsstat reports, shared by the scan tests.
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "scan/disk_fixtures.h"
#include "scan/fs_params.h"
#include "scan/sector_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace disk_fixtures {

// The image as a source of 512-byte sectors; null when it cannot be opened.
inline std::unique_ptr<Driver> openImage(const std::string& path) {
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  if (!file->open(path)) {
    ADD_FAILURE() << "cannot open " << path;
    return nullptr;
  }
  return std::make_unique<Driver>(reader, kSectorSize);
}

// Every sector of the source through the scanner, in blocks of 256.
inline void scanWhole(Driver& driver, ScanResults& results) {
  ScScanner scanner(&results, 256, kSectorSize, 0, 3);
  for (uint64_t lba = 0; lba < driver.sectorCount();) {
    const uint32_t count = uint32_t(std::min<uint64_t>(scanner.blockSectors(), driver.sectorCount() - lba));
    ASSERT_TRUE(driver.read(lba, count, scanner.buffer()));
    scanner.collect(uint32_t(lba), count);
    lba += count;
  }
}

// In fsstat's text: "label: a - b" (the first line whose label matches the pattern).
inline bool fsstatRange(const std::string& report, const std::string& labelPattern, uint64_t& first,
                        uint64_t& last) {
  const std::regex line("(^|\\n)" + labelPattern + ": (\\d+) - (\\d+)");
  std::smatch m;
  if (!std::regex_search(report, m, line)) return false;
  first = std::stoull(m[2]);
  last = std::stoull(m[3]);
  return true;
}

// In fsstat's text: the number after "label: ", or all ones.
inline uint64_t fsstatNumber(const std::string& report, const std::string& label) {
  const std::regex line("(^|\\n)" + label + ": (\\d+)");
  std::smatch m;
  if (!std::regex_search(report, m, line)) return ~uint64_t(0);
  return std::stoull(m[2]);
}

// What fsstat says about the FAT volume at lba, as a parameter record.
inline FAT_FS_PARAMS fatParamsFromFsstat(const std::string& image, uint32_t lba) {
  const Fsstat s = readFsstat(image, lba);
  FAT_FS_PARAMS p;
  p.startingLba = lba;
  p.totalSectors = uint32_t(s.fieldRange("Total Range").count());
  p.sectorsPerCluster = uint32_t(s.number("Cluster Size") / kSectorSize);
  p.fatLba = lba + uint32_t(s.layoutRange("FAT 0").first);
  p.fatMirrLba = lba + uint32_t(s.layoutRange("FAT 1").first);
  p.sectorsPerFat = uint32_t(s.layoutRange("FAT 0").count());
  const Range clusters = s.layoutRange("Cluster Area");
  const Range root = s.layoutRange("Root Directory");
  p.dataClusterLba = lba + uint32_t(clusters.first);
  if (s.field("File System Type") == "FAT32") {
    p.rootDirectoryCluster = uint32_t((root.first - clusters.first) / p.sectorsPerCluster + 2);
  } else {
    p.rootDirectoryEntries = uint32_t(root.count() * kSectorSize / 32);
    p.rootDirectoryLba = lba + uint32_t(root.first);
  }
  return p;
}

// What fsstat says about the NTFS volume at lba, as a parameter record.
inline NTFS_FS_PARAMS ntfsParamsFromFsstat(const std::string& image, uint32_t lba) {
  const Fsstat s = readFsstat(image, lba);
  NTFS_FS_PARAMS p;
  p.startingLba = lba;
  p.totalSectors = s.fieldRange("Total Sector Range").count();
  p.sectorsPerCluster = s.number("Cluster Size") / kSectorSize;
  p.mftLcn = s.number("First Cluster of MFT");
  p.mftMirrLcn = s.number("First Cluster of MFT Mirror");
  p.sectorsPerFileRecord = s.number("Size of MFT Entries") / kSectorSize;
  return p;
}

// Compares two records and shows both in full when they differ.
template <typename Params, typename Printer>
void expectSameRecord(const Params& actual, const Params& expected, Printer print, const std::string& context) {
  if (actual == expected) return;
  std::ostringstream a, e;
  print(a, actual);
  print(e, expected);
  ADD_FAILURE() << context << "\nactual:\n" << a.str() << "\nexpected:\n" << e.str();
}
inline void expectSame(const FAT_FS_PARAMS& actual, const FAT_FS_PARAMS& expected, const std::string& context = "") {
  expectSameRecord(actual, expected, printFatFsParams, context);
}
inline void expectSame(const NTFS_FS_PARAMS& actual, const NTFS_FS_PARAMS& expected, const std::string& context = "") {
  expectSameRecord(actual, expected, printNtfsFsParams, context);
}

}  // namespace disk_fixtures
