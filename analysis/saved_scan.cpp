/*
 * Moves a scan between the state and a compressed file. Saving builds the whole image in memory
 * before a file is made; loading unpacks the file and hands the bytes to parseScan, which fills a
 * local ScanImage and changes the state last. Failures are shown through the ui when there is one,
 * and the return value tells the caller either way.
 */
#include "analysis/saved_scan.h"

#include "analysis/deep_scan.h"
#include "analysis/scan_image.h"
#include "foundation/compressed_file.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "foundation/text.h"

#include <cerrno>
#include <new>

namespace {

void showError(FrTreeInterface* ui, const char* text) {
  if (ui) ui->message(false, text, false, nullptr);
}

// A scan made on another source may still be wanted (the disk moved to another port,
// or was copied to an image), but only when the user says so.
bool acceptOtherSource(const std::string& stored, FrTreeInterface* ui) {
  if (!ui) return false;
  const std::string question = std::string(_("This saved scan is from a different drive.")) + "\n(" +
                               escapeMarkup(stored) + ")\n" + _("Do you want to Load the Scan anyway?");
  return FrTreeInterface::answeredYes(ui->message(true, question, true, nullptr));
}

}  // namespace

void reportCannotLoadScan(FrTreeInterface* ui, const std::string& why) {
  showError(ui, (std::string(_("Cannot Load Scan")) + "\n" + escapeMarkup(why)).c_str());
}

bool saveScan(const std::string& path, ScanState& state, FrTreeInterface* ui, std::string* savedPath) {
  std::string image;
  bool written = false;
  errno = 0;
  try {
    const ScanRecord& record = state.record();
    // The && keeps a file from being created when the image could not be built.
    written = writeScanImage(record.description(), record.scannedFrom(), record.scannedCount(), state.results(),
                             state.foundFiles(), image) &&
              writeCompressedFile(path.c_str(), image.data(), uint32_t(image.size()), savedPath);
  } catch (const std::bad_alloc&) {
    written = false;
    errno = ENOMEM;
  }
  if (!written) {
    // Logging and the dialog may change errno, so it is kept here and put back for the caller.
    const int error = errno;
    *debugLog << "DriveDescrFile(140): " << path << ' ' << image.size() << '\n';
    showError(ui, _("Cannot Save Scan"));
    errno = error;
    return false;
  }
  state.setSaved(true);
  return true;
}

bool loadScan(const std::string& path, ScanState& state, FrTreeInterface* ui) {
  std::string image;
  std::string why;
  if (!readCompressedFile(path.c_str(), image, kMaxSavedScanFileBytes, &why)) {
    reportCannotLoadScan(ui, why);
    *debugLog << "DriveDescrFile(256): " << path << '\n';
    return false;
  }
  // parseScan has shown its own error by then, so none is added here. A No from the user ends here
  // too.
  if (!parseScan(image.data(), image.size(), state, ui)) {
    *debugLog << "DriveDescrFile(261): " << path << '\n';
    return false;
  }
  return true;
}

bool parseScan(const void* image, uint64_t size, ScanState& state, FrTreeInterface* ui) {
  // A throw can leave this half filled; it is local, so the state does not notice.
  ScanImage loaded;
  try {
    parseScanImage(static_cast<const uint8_t*>(image), size, loaded);
  } catch (const ScanImageError& error) {
    *debugLog << "DriveDescrFile(241): " << error.what() << '\n';
    reportCannotLoadScan(ui, _("The file is damaged or is no saved scan of this version of the program."));
    return false;
  } catch (const std::bad_alloc&) {
    *debugLog << "DriveDescrFile(242): " << size << '\n';
    reportCannotLoadScan(ui, _("Not enough memory."));
    return false;
  }
  if (loaded.description != state.record().description() && !acceptOtherSource(loaded.description, ui)) {
    return false;
  }
  // A scan that reached sector 2^32 of a larger source went as far as any scan can.
  const Driver* source = state.driverPointer().get();
  // With a source of 2^32 + 100 sectors, a scan from 0 over 2^32 sectors counts as cut. The sum
  // cannot wrap, because parseScanImage refuses such ranges.
  const bool cut = source && source->sectorCount() > kScanLimitSectors &&
                   loaded.scannedFrom + loaded.scannedCount >= kScanLimitSectors;
  ScanRecord record;
  record.setDescription(loaded.description);
  record.setScannedFrom(loaded.scannedFrom);
  record.setScannedCount(loaded.scannedCount);
  // The first change to the state: each refusal above has returned already.
  state.replaceScan(record, loaded.results, loaded.foundFiles);
  state.setScanCutAtLimit(cut);
  return true;
}
