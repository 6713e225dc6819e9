// Feeds arbitrary bytes to the ARJ module's scan and analyze (see module_fuzz.h).
#include "carving/module_arj.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleArj module;
  return module_fuzz::run(module, {"arj"}, data, size, false);
}
