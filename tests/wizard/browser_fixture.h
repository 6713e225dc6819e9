#pragma once
// A small FAT16 volume made by mkfs.vfat and mtools, scanned and analysed, with
// the tree of its file system built: what the browser's tests browse.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/scan_state.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "scan/fs_candidate.h"
#include "support/command.h"
#include "support/temp_dir.h"

class BrowsedVolume {
 public:
  static constexpr uint64_t kSectors = 16384;  // 8 MiB

  // One file to put on the volume: its path inside ("DIR/NAME.TXT") and bytes.
  struct File {
    std::string path;
    std::string content;
  };

  // Makes the volume with the files (folders are made as needed), lets `damage`
  // change the image when given, scans it and builds the tree of its one file
  // system. Check ok() afterwards.
  explicit BrowsedVolume(const std::vector<File>& files,
                         const std::function<bool(const std::string& image)>& damage = nullptr) {
    image_ = folder_.file("volume.img");
    if (commandStatus("truncate -s 8M " + shellQuote(image_) + " && mkfs.vfat -F 16 -s 1 -n BROWSED " +
                      shellQuote(image_) + " >/dev/null") != 0)
      return;
    for (const File& file : files) {
      const std::string local = folder_.file("content");
      std::string folders;
      for (size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
        folders = file.path.substr(0, slash);
        commandStatus("mmd -D s -i " + shellQuote(image_) + " ::" + shellQuote(folders) + " 2>/dev/null");
      }
      FILE* out = fopen(local.c_str(), "wb");
      if (!out) return;
      fwrite(file.content.data(), 1, file.content.size(), out);
      fclose(out);
      if (commandStatus("mcopy -o -i " + shellQuote(image_) + " " + shellQuote(local) + " ::" +
                        shellQuote(file.path)) != 0)
        return;
    }
    if (damage && !damage(image_)) return;
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image_).c_str(), nullptr, 0);
    if (!reader) return;
    analyzer_.state().setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
    analyzer_.state().record().setScannedCount(analyzer_.scan(0, kSectors, nullptr));
    analyzer_.analyzeDrive();
    const FSCandidate* candidate = nthSelectedFileSystem(analyzer_.state().layout(), 0);
    if (!candidate) return;
    analyzer_.state().setSelectedFileSystem(candidate);
    ok_ = analyzer_.buildMap() && analyzer_.state().map().get() != nullptr;
  }

  bool ok() const { return ok_; }
  const std::string& image() const { return image_; }
  TempDir& folder() { return folder_; }
  Analyzer& analyzer() { return analyzer_; }
  gtk::Interface& ui() { return ui_; }
  CountedPointer<tree::Map>& map() { return analyzer_.state().map(); }

 private:
  TempDir folder_;
  std::string image_;
  gtk::Interface ui_{nullptr};
  Analyzer analyzer_{&ui_};
  bool ok_ = false;
};
