#include "wizard/browser_commands.h"

#include "app/main_frame.h"

void installWizardCommands(MainFrame& frame) {
  frame.setCommandHandler(CommandId::kWizard, wizardCommand);
  frame.setCommandHandler(CommandId::kSelectPartition, selectPartitionCommand);
  frame.setCommandHandler(CommandId::kSaveScan, saveScanCommand);
}
