// Feeds arbitrary bytes to the WMF module's scan and analyze (see module_fuzz.h).
#include "carving/module_wmf.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleWmf module;
  return module_fuzz::run(module, {"wmf"}, data, size);
}
