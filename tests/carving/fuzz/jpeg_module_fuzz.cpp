// Feeds arbitrary bytes to the JPEG module's scan and analyze (see module_fuzz.h).
#include "carving/module_jpeg.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleJpeg module;
  return module_fuzz::run(module, {"jpeg", "mpo"}, data, size);
}
