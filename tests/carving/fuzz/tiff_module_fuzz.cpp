// Feeds arbitrary bytes to the TIFF module's scan and analyze (see module_fuzz.h).
#include "carving/module_tiff.h"
#include "module_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cbr::FileModuleTiff module;
  return module_fuzz::run(module, {"tiff", "tif", "nef", "mrw", "mos", "orf", "cr2", "dcr", "dng", "kdc", "k25", "pef",
                                   "arw", "sr2", "srf"},
                          data, size);
}
