// Feeds arbitrary bytes to the RAF module's scan and analyze (see module_fuzz.h).
#include "carving/module_raf.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleRaf module;
  return module_fuzz::run(module, {"raf"}, data, size);
}
