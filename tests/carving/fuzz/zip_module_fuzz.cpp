// Feeds arbitrary bytes to the ZIP module's scan and analyze (see module_fuzz.h).
#include "carving/module_zip.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleZip module;
  return module_fuzz::run(module, {"zip"}, data, size, false);
}
