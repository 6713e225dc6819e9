// Feeds arbitrary bytes to the MP3 module's scan and analyze (see module_fuzz.h).
#include "carving/module_mp3.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleMp3 module;
  return module_fuzz::run(module, {"mp3"}, data, size);
}
