/*
 * Asks for a name pattern and an optional time range, and writes them back only when the input is
 * usable. The entries start from the caller's FindCriteria; each OK reads them again, and a field
 * that cannot be used gets the focus while the dialog stays open. The tick box decides both
 * whether the dates can be edited and whether a bad date holds OK back. No search happens here: a
 * true result tells the caller that the criteria are ready.
 */
#include "app/find_file_dialog.h"

#include <cstdint>
#include <string>
#include <utility>

#include "app/dialog_style.h"
#include "app/markup.h"
#include "app/owned_dialog.h"
#include "app/resizable_label.h"
#include "foundation/date_time.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr int kWidth = 640;
constexpr int kSpacing = 4;
constexpr int kLabelWidth = 600;
constexpr int kLabelMinimumWidth = 100;

// readTime() passes the same flag to the parser; the two must agree for an untouched entry to be
// read back.
GtkWidget* newDateEntry(uint32_t time) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_text(GTK_ENTRY(entry), formatDateTime(static_cast<int32_t>(time), true).c_str());
  return entry;
}

// The entry's moment, or -1 when it is not a date and time in the user's style
// or lies before 1970 (times in trees are unsigned).
int64_t readTime(GtkWidget* entry) {
  // Every negative result becomes -1, so callers need a single test: 0, the first second of 1970,
  // passes, while -86400, one day earlier, does not.
  const int32_t time = parseDateTime(gtk_entry_get_text(GTK_ENTRY(entry)), true);
  return time < 0 ? -1 : time;
}

struct DateFields {
  GtkWidget* from;
  GtkWidget* to;
};

void onRangeToggled(GtkToggleButton* box, gpointer data) {
  const DateFields* fields = static_cast<const DateFields*>(data);
  const bool ticked = gtk_toggle_button_get_active(box);
  gtk_widget_set_sensitive(fields->from, ticked);
  gtk_widget_set_sensitive(fields->to, ticked);
  if (ticked) gtk_widget_grab_focus(fields->from);
}

std::string helpText() {
  return std::string(_("Type all or part of the file name you are looking for in the search field above.")) +
         "\n\n" +
         _("To look for an extension only, type a period before it, for example \".doc\".") + "\n\n" +
         _("An asterisk stands for any run of characters: \"ba*.txt\" finds every text file whose name "
           "starts with \"ba\".") +
         "\n\n" +
         _("Note: The first file with the parameters entered is automatically displayed. To find the next file, "
           "select [Tools->Find Next File] from the Menu Bar. Right click on individual files to tag them for "
           "recovery.");
}

}  // namespace

bool findFileDialog(GtkWindow* parent, FindCriteria& criteria) {
  OwnedDialog dialog(newOkCancelDialog(parent, _("Find File")));
  gtk_dialog_set_has_separator(dialog.dialog(), FALSE);
  gtk_window_set_default_size(dialog.window(), kWidth, -1);

  GtkWidget* box = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(box), kSpacing);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog.dialog())), box, FALSE, FALSE, 0);

  GtkWidget* pattern = packCaptionedEntry(box, _("_Look For"), criteria.pattern, kSpacing);

  GtkWidget* label = resizableLabelNew(markupEscape(helpText()), kLabelWidth);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);

  GtkWidget* range = gtk_check_button_new_with_mnemonic(_("_Modified between"));
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_label_widget(GTK_FRAME(frame), range);
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, kSpacing);
  GtkWidget* frameBox = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(frameBox), kSpacing);
  gtk_container_add(GTK_CONTAINER(frame), frameBox);
  // The toggle handler gets the address of this local, so it has to stay in scope for as long as
  // the tick box can be clicked.
  DateFields dates = {newDateEntry(criteria.from), newDateEntry(criteria.to)};
  GtkWidget* dateRow = gtk_hbox_new(FALSE, kSpacing);
  gtk_box_pack_start(GTK_BOX(dateRow), dates.from, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(dateRow), gtk_label_new("-"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(dateRow), dates.to, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(frameBox), dateRow, FALSE, FALSE, 0);

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(range), criteria.modifiedBetween);
  gtk_widget_set_sensitive(dates.from, criteria.modifiedBetween);
  gtk_widget_set_sensitive(dates.to, criteria.modifiedBetween);
  // Connected after the starting state is set; otherwise a range that starts ticked would already
  // run the handler and move the focus to the first date.
  g_signal_connect(range, "toggled", G_CALLBACK(onRangeToggled), &dates);
  gtk_widget_show_all(box);
  resizableLabelAllowNarrowing(label, dialog.window(), kLabelMinimumWidth);

  while (dialog.run() == GTK_RESPONSE_OK) {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(pattern));
    if (text.empty()) {
      gtk_widget_grab_focus(pattern);
      continue;
    }
    const bool ticked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(range));
    const int64_t from = readTime(dates.from);
    const int64_t to = readTime(dates.to);
    if (ticked && from < 0) {
      gtk_widget_grab_focus(dates.from);
      continue;
    }
    if (ticked && to < 0) {
      gtk_widget_grab_focus(dates.to);
      continue;
    }
    // A bad date gets this far only when the range is not ticked; the earlier value is then kept.
    // A readable date is stored even though it does not apply yet, so it is there when the dialog
    // opens again.
    uint32_t newFrom = from < 0 ? criteria.from : static_cast<uint32_t>(from);
    uint32_t newTo = to < 0 ? criteria.to : static_cast<uint32_t>(to);
    // Reversed dates are put in order rather than refused. This also covers a kept value beside a
    // new one: with the start unreadable and left at 315532800, an end of 86400 is stored as 86400
    // to 315532800.
    if (newTo < newFrom) std::swap(newFrom, newTo);
    criteria.pattern = text;
    criteria.modifiedBetween = ticked;
    criteria.from = newFrom;
    criteria.to = newTo;
    return true;
  }
  return false;
}

}  // namespace gtk
