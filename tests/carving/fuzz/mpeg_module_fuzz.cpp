// Feeds arbitrary bytes to the MPEG module's scan and analyze (see module_fuzz.h).
#include "carving/module_mpeg.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleMpeg module;
  return module_fuzz::run(module, {"mpeg"}, data, size);
}
