#pragma once
// A drives page in a wizard window of its own, with the interface and the
// destination record it works with, as the wizard commands set it up.
#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/ui_interface.h"
#include "devices/description_list.h"
#include "devices/drives_vfs.h"
#include "wizard/wizard.h"
#include "wizard/wizard_page_drives.h"

struct DrivesPageRun {
  DrivesPageRun(ScanState& state, DescriptionList& descriptions, DrivesVFS& lister,
                gtk::WizardPageDrives::Mode mode = gtk::WizardPageDrives::kMainSource, bool backAllowed = false)
      : destination(&ui, &state, &descriptions, &lister),
        page(&wizard, mode, &destination, &descriptions, &lister, backAllowed) {}

  gtk::Wizard wizard{nullptr};
  gtk::Interface ui{wizard.getWindow()};
  Destination destination;
  gtk::WizardPageDrives page;
};
