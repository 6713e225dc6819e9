/*
 * Asks for the scan type in a modal dialog whose two scan buttons use the ScanTypeChoice values as
 * response ids. The explanation sits in a label that rewraps as the user resizes the dialog.
 */
#include "app/scan_type_dialog.h"

#include <string>

#include "app/dialog_style.h"
#include "app/markup.h"
#include "app/owned_dialog.h"
#include "app/resizable_label.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr int kLabelWidth = 500;
constexpr int kLabelMinimumWidth = 100;

}  // namespace

int selectScanTypeDialog(GtkWindow* parent) {
  OwnedDialog dialog(gtk_dialog_new_with_buttons(
      _("Select Scan Type"), parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("_Quick Scan"), kQuickScan, _("_Deep Scan"), kDeepScan, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, nullptr));
  placeOnParent(dialog.window(), parent);

  GtkWidget* box = addDialogTopBox(dialog.dialog());
  const std::string text = std::string(_("Quick Scan assumes that the file system is intact.")) + "\n\n" +
                           _("If there is corruption/damage or the results of the Quick Scan are not what you "
                             "expect, use Deep Scan.");
  GtkWidget* label = resizableLabelNew(markupEscape(text), kLabelWidth);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  resizableLabelAllowNarrowing(label, dialog.window(), kLabelMinimumWidth);

  const int response = dialog.run();
  // GTK's own responses, Cancel and a closed window among them, are negative, so neither can be
  // taken for 1 or 2 and both become 0.
  return response == kQuickScan || response == kDeepScan ? response : kScanTypeCancelled;
}

}  // namespace gtk
