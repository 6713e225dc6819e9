#pragma once
// Hands the chunks of a sector stream to a sector scanner's window, and counts them.
#include "devices/sector_stream.h"
#include "scan/sector_scanner.h"

#include <cstdint>

class ScannerListener : public Reader::Listener {
 public:
  explicit ScannerListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  // The stream never reads past sector 2^32 - 1 for a scanner: the scans cut their
  // ranges there first.
  void onData(uint64_t lba, uint64_t count) override {
    scanner_.collect(uint32_t(lba), uint32_t(count));
    sectorsRead_ += count;
  }
  // A chunk read ahead is scanned where it lies.
  void onDataAt(uint64_t lba, uint64_t count, const void* data, uint64_t) override {
    scanner_.collectFrom(uint32_t(lba), uint32_t(count), static_cast<const uint8_t*>(data));
    sectorsRead_ += count;
  }
  // Sectors handed on so far, unreadable ones included.
  uint64_t sectorsRead() const { return sectorsRead_; }

 private:
  ScScanner& scanner_;
  uint64_t sectorsRead_ = 0;
};
