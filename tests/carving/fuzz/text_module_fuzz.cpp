// Feeds arbitrary bytes to the HTML and XML module's scan and analyze (see module_fuzz.h).
#include "carving/module_text.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleText module;
  return module_fuzz::run(module, {"html", "xml"}, data, size);
}
