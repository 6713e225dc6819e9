// Feeds arbitrary bytes to the GIF module's scan and analyze (see module_fuzz.h).
#include "carving/module_gif.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleGif module;
  return module_fuzz::run(module, {"gif"}, data, size);
}
