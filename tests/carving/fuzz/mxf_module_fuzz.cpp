// Feeds arbitrary bytes to the MXF module's scan and analyze (see module_fuzz.h); its last value may run past the window.
#include "carving/module_mxf.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleMxf module;
  return module_fuzz::run(module, {"mxf"}, data, size, /*sizeWithinWindow=*/false);
}
