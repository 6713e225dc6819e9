// Feeds arbitrary bytes to the DBX module's scan and analyze (see module_fuzz.h).
#include "carving/module_dbx.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleDbx module;
  return module_fuzz::run(module, {"dbx"}, data, size);
}
