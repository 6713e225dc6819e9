#pragma once
// A file system made on a device or an image file and mounted on a folder for the
// length of a test, by the first of several ways that works here (the kernel may
// lack a file system, FUSE may be missing); unmounted at the end.
#include "support/command.h"

#include <initializer_list>
#include <string>

// mounted() is false when no way worked.
class ScratchMount {
 public:
  struct Way {
    const char* make;   // makes the file system on "$D"
    const char* mount;  // mounts "$D" at "$M"
  };
  // Tries each way in turn until one mounts.
  ScratchMount(const std::string& device, const std::string& folder, std::initializer_list<Way> ways)
      : folder_(folder) {
    const std::string names = "D=" + shellQuote(device) + "; M=" + shellQuote(folder) + "; mkdir -p \"$M\"; ";
    for (const Way& way : ways) {
      const std::string script = names + way.make + " >/dev/null 2>&1 && " + way.mount + " >/dev/null 2>&1";
      mounted_ = commandStatus("bash -c " + shellQuote(script)) == 0;
      if (mounted_) return;
    }
  }
  ~ScratchMount() {
    if (mounted_ && commandStatus("umount " + shellQuote(folder_) + " 2>/dev/null") != 0)
      commandStatus("umount -l " + shellQuote(folder_));
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};
