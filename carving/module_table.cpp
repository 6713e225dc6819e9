// The table of file-type modules. Adding a module is one line in the list below
// (and the include of its header): its factory and the names that the patterns
// file may write after "Scan File Module" and "Analyze File Module". The names are
// not the types a module sets: a module sets whatever type its analysis decides.
#include "carving/file_module.h"
#include "carving/module_arj.h"
#include "carving/module_bmp.h"
#include "carving/module_crw.h"
#include "carving/module_gif.h"
#include "carving/module_jpeg.h"
#include "carving/module_lzh.h"
#include "carving/module_png.h"
#include "carving/module_rar.h"
#include "carving/module_zip.h"
#include "carving/module_ole.h"
#include "carving/module_dbx.h"
#include "carving/module_wmf.h"
#include "carving/module_text.h"
#include "carving/module_mpeg.h"
#include "carving/module_mts.h"
#include "carving/module_mxf.h"
#include "carving/module_asf.h"
#include "carving/module_bmp.h"
#include "carving/module_gif.h"
#include "carving/module_jpeg.h"
#include "carving/module_mov.h"
#include "carving/module_mp3.h"
#include "carving/module_png.h"
#include "carving/module_riff.h"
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
      {newModule<FileModuleArj>, {"arj"}},
      {newModule<FileModuleLzh>, {"lzh"}},
      {newModule<FileModuleRar>, {"rar"}},
      {newModule<FileModuleZip>, {"zip"}},
      {createFileModuleOle, {"ole", "doc", "xls", "ppt", "fla", "pub", "vsd", "mpp", "vsmacros", "rpt", "suo"}},
      {newModule<FileModuleDbx>, {"dbx"}},
      {newModule<FileModuleWmf>, {"wmf"}},
      {newModule<FileModuleText>, {"text", "html", "xml"}},
      {newModule<FileModuleMpeg>, {"mpeg", "mpg", "m1v", "m2v"}},
      {newModule<FileModuleMts>, {"mts"}},
      {newModule<FileModuleMxf>, {"mxf"}},
      {newModule<FileModuleMp3>, {"mp3"}},
      {newModule<FileModuleAsf>, {"asf", "wma", "wmv"}},
      {newModule<FileModuleMov>, {"mov", "mp4"}},
      {newModule<FileModuleRiff>, {"riff", "avi", "wav", "rmi", "ani"}},
      {newModule<FileModuleRaf>, {"raf"}},
      {newModule<FileModuleTiff>,
       {"tiff", "tif", "nef", "mrw", "mos", "orf", "cr2", "dcr", "dng", "kdc", "k25", "pef", "arw", "sr2", "srf"}},
      {newModule<FileModuleX3F>, {"x3f"}},
  };
  return table;
}

}  // namespace cbr
