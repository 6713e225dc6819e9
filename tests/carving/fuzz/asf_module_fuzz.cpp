// Feeds arbitrary bytes to the ASF module's scan and analyze (see module_fuzz.h).
#include "carving/module_asf.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleAsf module;
  return module_fuzz::run(module, {"wma", "wmv"}, data, size);
}
