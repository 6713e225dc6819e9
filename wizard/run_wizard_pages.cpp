/*
 * Shows wizard pages one at a time, moving by each answer; with a count of 0 it succeeds at once.
 */
#include "wizard/run_wizard_pages.h"

#include "wizard/wizard_page.h"

namespace gtk {

bool runWizardPages(size_t count, WizardPage* const* pages) {
  size_t i = 0;
  while (i < count) {
    const int answer = pages[i]->run();
    if (answer == kWizardNext) {
      ++i;
    } else if (answer == kWizardBack && i > 0) {
      --i;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace gtk
