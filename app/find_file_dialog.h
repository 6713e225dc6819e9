#pragma once
// Editing what Find File looks for: a name pattern and, optionally, a range of
// modification times.
#include <gtk/gtk.h>

#include "app/find_criteria.h"

namespace gtk {

// OK with valid input stores the criteria and gives true. An empty pattern,
// or with the range ticked a date that does not read as a date, keeps the
// dialog open with the focus on the field to mend. Dates given in reverse are
// stored in order. Unticked, a date that does not read keeps its old value, so
// both stored values are always times. Cancel or closing changes nothing.
bool findFileDialog(GtkWindow* parent, FindCriteria& criteria);

}  // namespace gtk
