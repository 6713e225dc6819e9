// Feeds arbitrary bytes to the BMP module's scan and analyze (see module_fuzz.h).
#include "carving/module_bmp.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleBmp module;
  return module_fuzz::run(module, {"bmp"}, data, size);
}
