// The table of file-type modules. Adding a module is one line in the list below
// (and the include of its header): its factory and the names that the patterns
// file may write after "Scan File Module" and "Analyze File Module". The names are
// not the types a module sets: a module sets whatever type its analysis decides.
#include "carving/file_module.h"
#include "carving/module_bmp.h"
#include "carving/module_crw.h"
#include "carving/module_gif.h"
#include "carving/module_jpeg.h"
#include "carving/module_png.h"
#include "carving/module_raf.h"
#include "carving/module_tiff.h"
#include "carving/module_x3f.h"

namespace cbr {

const std::vector<ModuleRegistration>& moduleRegistrations() {
  static const std::vector<ModuleRegistration> table = {
      {newModule<FileModuleBmp>, {"bmp"}},
      {newModule<FileModuleCrw>, {"crw"}},
      {newModule<FileModuleGif>, {"gif"}},
      {newModule<FileModuleJpeg>, {"jpeg", "mpo"}},
      {newModule<FileModulePng>, {"png"}},
      {newModule<FileModuleRaf>, {"raf"}},
      {newModule<FileModuleTiff>,
       {"tiff", "tif", "nef", "mrw", "mos", "orf", "cr2", "dcr", "dng", "kdc", "k25", "pef", "arw", "sr2", "srf"}},
      {newModule<FileModuleX3F>, {"x3f"}},
  };
  return table;
}

}  // namespace cbr
