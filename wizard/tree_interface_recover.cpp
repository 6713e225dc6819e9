/*
 * Copies the files tagged in the tree to a folder the user picks and tells what became of them.
 * recoverSelected drives the work: it counts the tagged files, asks for the folder, puts the
 * question of what goes where and, if space is short, a second one. Then it walks the tree with a
 * BrowserRecoverer as the sink and a report stream beside the folder. The walk's counters
 * afterwards feed the notes and the summary. The report is opened only once the questions are
 * passed, and the progress window lives only as long as the walk. makeRecoverProgress and
 * BrowserRecoverer can also be used by other copying commands.
 */
#include "wizard/tree_interface_recover.h"

#include <glib.h>

#include <ctime>
#include <ostream>
#include <sstream>
#include <string>

#include "app/callback_guard.h"
#include "app/dialog_style.h"
#include "app/file_chooser.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "app/owned_dialog.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "foundation/format.h"
#include "foundation/free_space.h"
#include "foundation/i18n.h"
#include "foundation/ofilebuf.h"
#include "foundation/preferences.h"
#include "tree/hidden_files.h"
#include "tree/recover_walk.h"
#include "tree/report_lines.h"
#include "tree/tree_walks.h"
#include "wizard/report_header.h"
#include "wizard/tree_interface.h"

namespace {

constexpr int kProgressWidth = 600;

// printCounts writes to a stream; the string made of it serves both the question before the copy
// and the summary after it.
std::string countsText(const tree::ParserCounts& counts) {
  std::ostringstream text;
  tree::printCounts(text, counts);
  return text.str();
}

// "Recover-" and the local year, month, day, hour and minute.
std::string proposedFolderName() {
  const time_t now = time(nullptr);
  struct tm local;
  char name[32];
  // "Recover-", twelve digits and the NUL take 21 of the 32 bytes for a four-digit year: 5 March
  // 2024, 14:07 gives Recover-202403051407. strftime answers 0 when the text does not fit; that,
  // or a time that cannot be converted, falls back to the plain name.
  if (!localtime_r(&now, &local) || strftime(name, sizeof name, "Recover-%Y%m%d%H%M", &local) == 0) {
    return "Recover";
  }
  return name;
}

// The question before anything is written: what goes where, and how many files
// in the tagged folders the filter hides and leaves behind.
bool confirmRecovery(GtkWindow* parent, const tree::ParserCounts& selected, uint64_t hiddenFiles,
                     const std::string& folder) {
  // No text is passed here, because the finished text is set as markup further down. Cancel comes
  // with the dialog, and Recover is added to it.
  GtkWidget* widget =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_INFO, GTK_BUTTONS_CANCEL, nullptr);
  gtk::OwnedDialog dialog(widget);
  gtk_window_set_title(dialog.window(), _("Recover"));
  gtk::placeOnParent(dialog.window(), parent);
  gtk_dialog_add_button(dialog.dialog(), gtk::kStockRecover, GTK_RESPONSE_YES);
  // Takes effect only where the desktop asks for the alternative button order; Recover then stands
  // before Cancel. The -1 ends the list.
  gtk_dialog_set_alternative_button_order(dialog.dialog(), GTK_RESPONSE_YES, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(dialog.dialog(), GTK_RESPONSE_YES);
  // The path is a native name: shown in UTF-8, and escaped, since it may hold
  // '&' or '<'.
  std::string text = std::string(_("Selected")) + ": " + countsText(selected) + "\n" + _("Destination") + ": " +
                     gtk::displayFileName(folder);
  if (hiddenFiles != 0) {
    text += "\n\n" + formatPlaceholders(ngettext("%1 file under the tagged folders is hidden by the filter and will "
                                                  "not be recovered.",
                                                  "%1 files under the tagged folders are hidden by the filter and will "
                                                  "not be recovered.",
                                                  hiddenFiles),
                                         formatThousands(hiddenFiles));
  }
  // Escaped once, after all the pieces are joined. Escaping a piece earlier as well would show its
  // entities as plain text.
  const std::string markup = gtk::markupEscape(text);
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(widget), markup.c_str());
  const int answer = dialog.run();
  dialog.destroy();
  // Anything but the Recover button, Escape and a closed window included, counts as a refusal.
  return answer == GTK_RESPONSE_YES;
}

// When the selection does not fit into the room the destination has left, asks
// whether to copy all the same; false when the user says No.
bool confirmFreeSpace(gtk::Interface& ui, const std::string& folder, uint64_t selectedBytes) {
  const FreeSpace space = freeSpaceAt(folder);
  if (space.fits(selectedBytes)) return true;
  const std::string text =
      formatPlaceholders(_("The selected files take %1, but the destination has only %2 free."),
                         formatSize(selectedBytes), formatSize(space.bytes)) +
      "\n" + _("Do you want to continue?");
  return FrTreeInterface::answeredYes(ui.message(true, gtk::markupEscape(text), true, nullptr));
}

// Files marked with errors that still stand on the destination.
int filesWithErrors(const tree::ParserRecover& walk) { return walk.errorFileCount() - walk.notWrittenFileCount(); }

// What the recovery did: recovered whole, with errors, not written, whether it was
// ended early, and the report's failure (reportError: its error number, -1 when it
// was written).
std::string summaryText(const tree::ParserRecover& walk, int reportError) {
  std::string text = std::string(_("You have recovered ")) + countsText(walk.recoveredCounts()) + ".\n";
  // Files that were not written are also marked with errors, so they are taken off here and get
  // the line below. With 5 marked files of which 2 were not written, the text says 3 with errors
  // and 2 not written.
  if (filesWithErrors(walk) != 0) {
    text += formatPlaceholders(_("Files recovered with errors: %1"), formatThousands(filesWithErrors(walk))) + "\n";
  }
  if (walk.notWrittenFileCount() != 0) {
    text += formatPlaceholders(_("Files not written: %1"), formatThousands(walk.notWrittenFileCount())) + "\n";
  }
  if (walk.unreadDirectorySectors() != 0) {
    text += tree::unreadDirectorySectorsText(walk.unreadDirectorySectors()) + "\n";
  }
  if (walk.interrupted()) text += std::string(_("Recovery was cancelled.")) + "\n";
  // Three cases: -1 adds nothing, 0 adds the sentence without a cause, and a positive number adds
  // the system's text for it in parentheses.
  if (reportError >= 0) {
    text += _("The report could not be written.");
    if (reportError != 0) text += std::string(" (") + g_strerror(reportError) + ")";
    text += "\n";
  }
  text += "\n";
  text += _("To confirm the validity of a file refer to the \"Status\" column and the F1 Help notes. The recovered "
            "files are ready in the destination folder.");
  return text;
}

}  // namespace

// The bar counts bytes from 0 up to totalBytes. The caller owns the box and has to attach it to
// the sink itself.
std::unique_ptr<gtk::ProgressBox> makeRecoverProgress(GtkWindow* parent, uint64_t totalBytes) {
  std::unique_ptr<gtk::ProgressBox> box(
      new gtk::ProgressBox(parent, gtk::ProgressBox::kBarWithFile, totalBytes, 0, kProgressWidth));
  box->setText(InterfaceCallback::kTitle, _("Recovering Files"));
  return box;
}

// The limit goes to the base class and is also kept here, because beginFile has to judge the size
// before the base class sees the file.
BrowserRecoverer::BrowserRecoverer(const std::string& root, const std::string& displayRoot, uint64_t partSizeLimit)
    : RecovererCopyOff(root, displayRoot, partSizeLimit), partSizeLimit_(partSizeLimit) {}

// With a limit of 100, a size of 1,000,000 gives 999,999 / 100 = 9,999 and passes as exactly
// 10,000 parts; one byte more gives 10,000 and is too many. An empty file never needs too many
// parts, and a limit of 0 is tested first because it would divide by zero.
bool BrowserRecoverer::tooManyParts(uint64_t size, uint64_t partSizeLimit) {
  // ceil(size / limit) > kMostParts, without overflow.
  return size != 0 && partSizeLimit != 0 && (size - 1) / partSizeLimit >= kMostParts;
}

// The size is tested before the base class is called, so a refused file leaves by the exception
// and the base class never begins it. Other files pass through unchanged.
void BrowserRecoverer::beginFile(const tree::FileInfo& info, const std::vector<std::string>& directoryPath) {
  if (tooManyParts(info.size(), partSizeLimit_)) {
    // The message names the file with its folders; the separator is left out when there is no
    // folder path, so such a name does not start with a backslash.
    std::string shown = joinPathComponents(directoryPath);
    if (!shown.empty()) shown += '\\';
    shown += info.name();
    throw Exception(formatPlaceholders(_("%1 claims a size of %2, which would take more than %3 parts of %4. "
                                         "It is not recovered."),
                                       shown, formatSize(info.size()), formatThousands(kMostParts),
                                       formatSize(partSizeLimit_)));
  }
  RecovererCopyOff::beginFile(info, directoryPath);
}

// No tagged file, a dismissed chooser or a refused question returns before the report and the sink
// exist. Once the walk has been started there are two endings: an error box when no file was
// created and a first failure is known, otherwise the optional notes followed by the summary.
void TreeInterface::recoverSelected() {
  gtk::Interface& ui = *getInterface();
  tree::Map* map = getMap();
  tree::ParserStatistics tagged;
  // The counting comes first because the rest depends on it: the number of files decides whether
  // there is anything to do, and the bytes go into the space check and the total of the progress
  // bar.
  tree::ParserInformation(map).run(&tagged, true, &ui);
  if (tagged.selected.files == 0) {
    ui.message(false,
               gtk::markupEscape(_(
                   "To recover individual files, right mouse click on the file. A red check-mark will appear, "
                   "indicating the file has been tagged for recovery. Then, press the [Recover] button from the "
                   "Menu Bar to start the recovery process.\n\nTo recover all files and folders, right mouse click "
                   "on the \"Root\" folder (top left-hand column of folder listings). A red check-mark will appear, "
                   "indicating all files have been tagged for recovery. Then, click the [Recover] button from the "
                   "Menu Bar to start the recovery process.")),
               false, nullptr);
    return;
  }

  gtk::FileChooser& chooser = *getFileChooser();
  if (!chooser.saveFile(ui.parentWindow(), proposedFolderName(), _("Select Destination Folder"), true)) return;
  const std::string folder = chooser.fileName();
  // Counted only after a folder has been chosen, since the confirmation is the only place that
  // uses the number.
  const uint64_t hiddenFiles = tree::ParserHiddenInTagged(map).run(&ui).files;
  if (!confirmRecovery(ui.parentWindow(), tagged.selected, hiddenFiles, folder)) return;
  if (!confirmFreeSpace(ui, folder, tagged.selected.bytes)) return;

  // Beside the folder, not in it.
  std::string reportPath = folder + ".txt";
  ofilebuf reportFile;
  // A name that is taken is never emptied: the report goes under the next numbered name.
  const bool reportOpened = reportFile.openUnique(reportPath);
  // Built even if the open failed: the copy goes ahead without a report, and reportOpened keeps
  // the result for the check after the walk.
  std::ostream report(&reportFile);

  // The files are written under the very folder the user is shown, so both roots are the same
  // here.
  BrowserRecoverer recoverer(folder, folder, Preferences::instance().fileSizeLimit());
  tree::ParserRecover walk(map, &report, &recoverer, &ui);
  // The lambda holds a reference to the local reportFile, which is declared before the walk and
  // therefore outlives it.
  walk.setReportFlush([&reportFile] { reportFile.flush(); });
  {
    // The inner scope takes the progress window down before the boxes that follow. The attachment
    // is declared after the window, so it is destroyed first and does not outlast the window it
    // points to.
    std::unique_ptr<gtk::ProgressBox> progress = makeRecoverProgress(ui.parentWindow(), tagged.selected.bytes);
    const AttachedCallback attached(recoverer, progress.get());
    try {
      // Inside the try, so that a failure while the header is written is shown like one from the
      // walk.
      writeReportHeader(report, _("Recovered Selected Files Report"), false, true, false, false);
      walk.run();
    } catch (...) {
      // Shown; the report, the marks and the summary still tell what was done.
      gtk::reportCurrentException(ui.boxParent());
    }
  }
  // Reached after a failed walk as well, since the catch above does not leave the function.
  refreshMarks();
  const bool complete = report.good();
  // close stands first in the condition so that it runs in every case; the report counts as
  // written only if the close, the open and every write before it went well.
  const bool reportWritten = reportFile.close() && reportOpened && complete;
  if (!reportWritten) reportCannotWrite(ui, reportPath, reportFile.error());
  // The offer to view the report is made only when it was written whole; each use of the answer
  // below tests reportWritten again.
  const char* viewReport = reportWritten ? _("_View Recovered Files Report Now") : nullptr;

  // Nothing stands on the destination because it failed: that is an error, with
  // the first failure's cause, not a recovery with errors.
  if (recoverer.createdFiles().empty() && !walk.firstFailure().empty()) {
    const std::string text = std::string(_("No file was recovered.")) + "\n\n" + walk.firstFailure();
    const unsigned answer = ui.message(false, gtk::markupEscape(text), false, viewReport);
    if (reportWritten && FrTreeInterface::checkBoxTicked(answer)) showTextFile(ui, chooser, reportPath);
    return;
  }

  // Gathers only what went differently from a plain copy. When nothing did, the text stays empty,
  // the first box is skipped and the summary comes alone.
  std::string notes;
  if (walk.splitFileCount() != 0) notes += std::string(_("Some files have been split into volumes.")) + "\n";
  if (filesWithErrors(walk) != 0) notes += std::string(_("Some files have been recovered with errors.")) + "\n";
  if (walk.notWrittenFileCount() != 0) {
    notes += std::string(_("Some files could not be written to the destination.")) + "\n";
  }
  if (!notes.empty() && reportWritten) notes += _("\nSee report that follows this message.");
  if (!notes.empty()) ui.inform(false, gtk::markupEscape(notes), false, nullptr);

  // The -1 tells summaryText that the report was written. An error number of 0 is still a failure,
  // just one without a known cause.
  const int reportError = reportWritten ? -1 : reportFile.error();
  const unsigned answer = ui.inform(true, gtk::markupEscape(summaryText(walk, reportError)), false, viewReport);
  if (reportWritten && FrTreeInterface::checkBoxTicked(answer)) showTextFile(ui, chooser, reportPath);
}
