// Feeds arbitrary bytes to the RAR module's scan and analyze (see module_fuzz.h).
#include "carving/module_rar.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleRar module;
  return module_fuzz::run(module, {"rar"}, data, size, false);
}
