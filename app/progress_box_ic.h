#pragma once
// The progress sink a scan accepts: the progress window, or the scanner page
// that shows the same reports inside the wizard.
#include "foundation/progress.h"

class ProgressBoxIC : public InterfaceCallback {};
