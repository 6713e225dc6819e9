#pragma once
// The main window's commands that need the wizard's pages or the browser: they
// are installed on the main window by the program's entry, since the main
// window's library knows neither.
class MainFrame;

void installWizardCommands(MainFrame& frame);

// The commands of their own files.
void wizardCommand(MainFrame& frame);
void selectPartitionCommand(MainFrame& frame);
void saveScanCommand(MainFrame& frame);
void cloneCommand(MainFrame& frame);
