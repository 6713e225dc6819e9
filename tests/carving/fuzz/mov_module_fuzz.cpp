// Feeds arbitrary bytes to the MOV module's scan and analyze (see module_fuzz.h).
#include "carving/module_mov.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleMov module;
  return module_fuzz::run(module, {"mov", "mp4"}, data, size);
}
