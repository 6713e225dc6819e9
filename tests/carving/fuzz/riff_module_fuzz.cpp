// Feeds arbitrary bytes to the RIFF module's scan and analyze (see module_fuzz.h).
#include "carving/module_riff.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleRiff module;
  return module_fuzz::run(module, {"avi", "wav", "rmi", "ani", "riff"}, data, size);
}
