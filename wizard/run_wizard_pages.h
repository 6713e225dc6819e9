#pragma once
// Walks a wizard's pages forwards and backwards by their answers.
#include <cstddef>

namespace gtk {

class WizardPage;

// True when the last page answered Next. Back on the first page, a closed
// window or any other answer ends the walk with false. The pages stay owned
// by the caller.
bool runWizardPages(size_t count, WizardPage* const* pages);

}  // namespace gtk
