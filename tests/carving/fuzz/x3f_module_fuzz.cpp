// Feeds arbitrary bytes to the X3F module's scan and analyze (see module_fuzz.h).
#include "carving/module_x3f.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleX3F module;
  return module_fuzz::run(module, {"x3f"}, data, size);
}
