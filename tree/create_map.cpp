#include "tree/create_map.h"

#include "filesystems/fat/fat_drive.h"
#include "foundation/bitmap.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "scan/fat_structures.h"
#include "filesystems/ntfs/mft_rebuild.h"
#include "filesystems/ntfs/ntfs_drive.h"
#include "filesystems/ntfs/ntfs_text_views.h"
#include "tree/fat_tree.h"
#include "tree/ntfs_tree.h"

#include <memory>

namespace tree {

namespace {

// Detaches the progress window from the tree however the build ends, so the tree
// never keeps a pointer to a closed window.
class CallbackDetacher {
 public:
  explicit CallbackDetacher(CountedPointer<Map>& map) : map_(map) {}
  ~CallbackDetacher() {
    if (map_.get()) map_->setCallback(nullptr);
  }
  CallbackDetacher(const CallbackDetacher&) = delete;
  CallbackDetacher& operator=(const CallbackDetacher&) = delete;

 private:
  CountedPointer<Map>& map_;
};

void setTitle(InterfaceCallback* progress, const char* title) {
  progress->setText(InterfaceCallback::kTitle, _(title));
}

// Parameters the FAT reader can work with: sizes and positions set, a FAT size that
// names a FAT kind (so the copy selection stays small).
bool usableFatParams(const FAT_FS_PARAMS& params) {
  return params.isValid() && fatKindBySectorsPerFat(params.sectorsPerFat) != kFatNone;
}

// Runs the found-files analysis and the final reading of the tree; a cancel ends
// only the phase it comes in.
void finishMap(Map& map, InterfaceCallback* progress) {
  try {
    setTitle(progress, N_("Analyzing Found Files"));
    map.analyzeFoundFiles();
  } catch (const InterruptedException&) {
  }
  setTitle(progress, N_("Finishing Tree"));
  try {
    map.processPending();
  } catch (const InterruptedException&) {
  }
}

CountedPointer<Map> createNtfsMap(const CountedPointer<Driver>& driver, const NTFS_FS_PARAMS& params,
                                  ScanResults& results, FrTreeInterface* ui, InterfaceCallback* progress) {
  CountedPointer<Map> result;
  if (params.sectorsPerCluster == 0 || params.sectorsPerFileRecord == 0) {
    *debugLog << "MapInterface(47): unusable NTFS parameters\n";
    return result;
  }
  Runlist mftRunlist;
  {
    NTFSDrive volume(driver, params, &results.unreadable);
    volume.setCallback(progress);
    try {
      ntfs::buildMftRunlist(mftRunlist, volume, results.recordRuns);
    } catch (const InterruptedException&) {
      // The runlist built so far is used.
    }
    volume.setCallback(nullptr);
  }
  if (mftRunlist.empty()) {
    if (ui) {
      ui->message(false,
                  _("Cannot recreate MFT runlist.\nInput valid MFT (or MFT Mirror) location\n"
                    "or try to find more NTFS File Records"),
                  false, nullptr);
    }
    return result;
  }
  *debugLog << "MapInterface(61): ";
  ntfs::writeRunlist(*debugLog, mftRunlist);
  *debugLog << '\n';

  CallbackDetacher detacher(result);
  result.reset(new NTFSMapImpl(driver, params, mftRunlist, &results.unreadable));
  result->setCallback(progress);
  finishMap(*result, progress);
  result->setCallback(nullptr);
  return result;
}

}  // namespace

CountedPointer<Map> createMap(const CountedPointer<Driver>& driver, const FS_PARAMS& params, ScanResults& results,
                              bool analyzeFats, FrTreeInterface* ui) {
  std::unique_ptr<InterfaceCallback> progress;
  if (ui) progress = ui->createProgress(_("Building Tree"));
  if (!progress) progress.reset(new InterfaceCallback);

  CountedPointer<Map> result;
  if (params.fsCode == FS_PARAMS::kNtfs) {
    *debugLog << "MapInterface(45): ";
    printNtfsFsParams(*debugLog, params.ntfs);
    *debugLog << '\n';
    return createNtfsMap(driver, params.ntfs, results, ui, progress.get());
  }
  if (params.fsCode != FS_PARAMS::kFat) {
    *debugLog << "MapInterface(20): no file system, code " << params.fsCode << '\n';
    return result;
  }

  const FAT_FS_PARAMS& fat = params.fat;
  *debugLog << "MapInterface(24): ";
  printFatFsParams(*debugLog, fat);
  *debugLog << '\n';
  if (!usableFatParams(fat)) {
    *debugLog << "MapInterface(26): unusable FAT parameters\n";
    return result;
  }

  // One bit per FAT sector, clear: every sector from the first FAT unless the
  // analysis finds the mirror healthier.
  Bitmap selection(fat.sectorsPerFat);
  if (analyzeFats) {
    setTitle(progress.get(), N_("Analyzing FATs"));
    try {
      CountedPointer<Driver> shared(driver);
      FatsAnalyzer::run(selection, shared.get(), &fat, progress.get());
    } catch (const InterruptedException&) {
      // The sectors voted so far keep their choice.
    }
  }

  CallbackDetacher detacher(result);
  setTitle(progress.get(), N_("Building Tree"));
  result.reset(new FATMapImpl(driver, fat, selection, &results.unreadable, results.directoryRuns));
  try {
    result->setCallback(progress.get());
    result->processPending();
    setTitle(progress.get(), N_("Analyzing Found Files"));
    result->analyzeFoundFiles();
  } catch (const InterruptedException&) {
    // What is read so far stays; the rest is read when the user opens it.
  }
  setTitle(progress.get(), N_("Finishing Tree"));
  try {
    result->processPending();
  } catch (const InterruptedException&) {
  }
  result->setCallback(nullptr);
  return result;
}

}  // namespace tree
