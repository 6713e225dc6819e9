#pragma once
// Where the platform layer looks at the machine. Each root can be moved with an
// environment variable, so tests can present a fake machine made of files:
// QUARVIK_SYSFS_ROOT (/sys), QUARVIK_DEV_ROOT (/dev), QUARVIK_BY_ID_ROOT
// (/dev/disk/by-id) and QUARVIK_MOUNTINFO (/proc/self/mountinfo).
#include <string>

namespace platform {

std::string sysfsRoot();
std::string devRoot();
std::string byIdRoot();
std::string mountInfoPath();

}  // namespace platform
