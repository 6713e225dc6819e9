/*
 * Gives the main window a factory for its browser view and binds command ids to handlers. Commands
 * with pages or dialogs of their own go to free functions; the others look up the current view
 * when they are called and forward to one of its methods. Replacing the view therefore needs no
 * new binding.
 */
#include "wizard/browser_commands.h"

#include "app/main_frame.h"
#include "app/scan_session.h"
#include "wizard/tree_interface.h"
#include "wizard/tree_interface_impl.h"

namespace {

// The browser commands run only with a view (the main window checks first).
TreeInterface& browser(MainFrame& frame) { return dynamic_cast<TreeInterface&>(*frame.view()); }

// The view is built on the map the scan state holds at this moment, so a different tree needs a
// new view.
std::unique_ptr<BrowserView> makeBrowser(MainFrame& frame) {
  return gtk::createTreeInterface(frame.window(), frame.session().state().map(), &frame.destination(),
                                  &frame.fileChooser());
}

}  // namespace

void installWizardCommands(MainFrame& frame) {
  frame.setViewFactory(makeBrowser);
  frame.setCommandHandler(CommandId::kWizard, wizardCommand);
  frame.setCommandHandler(CommandId::kSelectPartition, selectPartitionCommand);
  frame.setCommandHandler(CommandId::kSaveScan, saveScanCommand);
  frame.setCommandHandler(CommandId::kClone, cloneCommand);
  frame.setCommandHandler(CommandId::kRecover, [](MainFrame& f) { browser(f).recoverSelected(); });
  // Both search commands share one method; the flag is true for the one that finds the next file.
  frame.setCommandHandler(CommandId::kFindFile, [](MainFrame& f) { browser(f).find(false); });
  frame.setCommandHandler(CommandId::kFindNextFile, [](MainFrame& f) { browser(f).find(true); });
  frame.setCommandHandler(CommandId::kSelectFilesByMask, [](MainFrame& f) { browser(f).selectByMask(); });
  frame.setCommandHandler(CommandId::kFilterFiles, [](MainFrame& f) { browser(f).editFilter(); });
  frame.setCommandHandler(CommandId::kViewFile, [](MainFrame& f) { browser(f).viewFile(); });
  frame.setCommandHandler(CommandId::kInformation, [](MainFrame& f) { browser(f).information(); });
  // The flag is false for the file list and true for the address map.
  frame.setCommandHandler(CommandId::kFileList, [](MainFrame& f) { browser(f).saveListing(false); });
  frame.setCommandHandler(CommandId::kProperties, [](MainFrame& f) { browser(f).showSelectedProperties(); });
  frame.setCommandHandler(CommandId::kAddressMap, [](MainFrame& f) { browser(f).saveListing(true); });
}
