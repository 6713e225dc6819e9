// Feeds arbitrary bytes to the LZH module's scan and analyze (see module_fuzz.h).
#include "carving/module_lzh.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleLzh module;
  return module_fuzz::run(module, {"lzh"}, data, size);
}
