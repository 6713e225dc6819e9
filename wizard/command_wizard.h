#pragma once
// The main window's Wizard command: pick the source, scan it, choose a file system.
class MainFrame;

void wizardCommand(MainFrame& frame);
