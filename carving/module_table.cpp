// The table of file-type modules. Adding a module is one line in the list below
// (and the include of its header): its factory and the names that the patterns
// file may write after "Scan File Module" and "Analyze File Module". The names are
// not the types a module sets: a module sets whatever type its analysis decides.
#include "carving/file_module.h"
#include "carving/module_asf.h"
#include "carving/module_bmp.h"
#include "carving/module_gif.h"
#include "carving/module_jpeg.h"
#include "carving/module_mov.h"
#include "carving/module_mp3.h"
#include "carving/module_png.h"
#include "carving/module_riff.h"

namespace cbr {

const std::vector<ModuleRegistration>& moduleRegistrations() {
  static const std::vector<ModuleRegistration> table = {
      {newModule<FileModuleBmp>, {"bmp"}},
      {newModule<FileModuleGif>, {"gif"}},
      {newModule<FileModuleJpeg>, {"jpeg", "mpo"}},
      {newModule<FileModulePng>, {"png"}},
      {newModule<FileModuleMp3>, {"mp3"}},
      {newModule<FileModuleAsf>, {"asf", "wma", "wmv"}},
      {newModule<FileModuleMov>, {"mov", "mp4"}},
      {newModule<FileModuleRiff>, {"riff", "avi", "wav", "rmi", "ani"}},
  };
  return table;
}

}  // namespace cbr
