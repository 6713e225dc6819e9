// Feeds arbitrary bytes to the CRW module's scan and analyze (see module_fuzz.h).
#include "carving/module_crw.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleCrw module;
  return module_fuzz::run(module, {"crw"}, data, size);
}
