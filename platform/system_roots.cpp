/*
 * Each location is looked up in the environment anew on every call and nothing is cached, so a
 * changed variable takes effect at once.
 */
#include "platform/system_roots.h"

#include <cstdlib>

namespace platform {
namespace {

std::string rootFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Set but empty counts as unset. Trailing slashes then go: "/a//" becomes "/a", "/" stays.
  std::string root = value && *value ? value : fallback;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

std::string sysfsRoot() { return rootFromEnvironment("QUARVIK_SYSFS_ROOT", "/sys"); }
std::string devRoot() { return rootFromEnvironment("QUARVIK_DEV_ROOT", "/dev"); }
std::string byIdRoot() { return rootFromEnvironment("QUARVIK_BY_ID_ROOT", "/dev/disk/by-id"); }
std::string mountInfoPath() { return rootFromEnvironment("QUARVIK_MOUNTINFO", "/proc/self/mountinfo"); }

}  // namespace platform
