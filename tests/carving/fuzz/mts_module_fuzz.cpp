// Feeds arbitrary bytes to the MTS module's scan and analyze (see module_fuzz.h).
#include "carving/module_mts.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleMts module;
  return module_fuzz::run(module, {"mts"}, data, size);
}
