#pragma once
// Loop devices make real block devices of image files. path() is empty when
// losetup is missing or refused (not root, no loop support); whatever was
// attached is detached again however the test ends.
#include "support/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

class LoopDevice {
 public:
  // With `partitions`, the kernel is asked to scan the image for a partition table.
  LoopDevice(const std::string& image, unsigned sectorSize, bool partitions = false) {
    if (geteuid() != 0 || !haveTool("losetup")) return;
    std::string command = "losetup -f --show --sector-size " + std::to_string(sectorSize);
    if (partitions) command += " -P";
    std::string output = commandOutput(command + " " + shellQuote(image) + " 2>/dev/null");
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.compare(0, 5, "/dev/") == 0) path_ = output;
  }
  ~LoopDevice() {
    if (path_.empty()) return;
    commandStatus("partx -d " + shellQuote(path_) + " >/dev/null 2>&1");
    commandStatus("losetup -d " + shellQuote(path_));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }

  // The node of the first partition, asking the kernel to add it when its own
  // scan found none. Empty when there is none.
  std::string firstPartition() const {
    const std::string name = path_.substr(path_.rfind('/') + 1);
    struct stat info;
    if (stat(("/sys/class/block/" + name + "p1").c_str(), &info) != 0)
      commandStatus("partx -a " + shellQuote(path_) + " >/dev/null 2>&1");
    if (stat(("/sys/class/block/" + name + "p1").c_str(), &info) != 0) return "";
    // devtmpfs makes the node a moment after the kernel adds the partition.
    const std::string node = path_ + "p1";
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) return node;
      usleep(10000);
    }
    return "";
  }

 private:
  std::string path_;
};
