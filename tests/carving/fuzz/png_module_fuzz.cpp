// Feeds arbitrary bytes to the PNG module's scan and analyze (see module_fuzz.h).
#include "carving/module_png.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModulePng module;
  return module_fuzz::run(module, {"png"}, data, size);
}
