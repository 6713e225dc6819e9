/*
 * Asks for a file mask in a modal dialog that starts with the caller's last one and explains the
 * wildcards below the entry. The loop ends on an accepted mask or on any response other than OK,
 * and the caller's parameters change only in the first case.
 */
#include "wizard/select_by_mask_dialog.h"

#include "app/dialog_style.h"
#include "app/markup.h"
#include "app/owned_dialog.h"
#include "app/resizable_label.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr int kLabelWidth = 420;
constexpr int kLabelMinimumWidth = 100;

}  // namespace

bool selectByMaskDialog(GtkWindow* parent, SelectByMaskParameters& parameters) {
  OwnedDialog dialog(newOkCancelDialog(parent, _("Select By Mask")));
  GtkWidget* box = addDialogTopBox(dialog.dialog());

  GtkWidget* entry = packCaptionedEntry(box, _("_Mask"), parameters.mask, dialogSpacing(dialog.dialog()).spacing);

  const char* help =
      _("Example: *.txt: (* = all) (.txt = txt extension) - tags all files with txt extensions.\n\n"
        "Example: *bank*.* (* = all) (bank = file names with the word \"bank\") - tags all file names with the "
        "word \"bank\".\n\n"
        "Note: All files with the parameters entered are automatically tagged with a red check icon, indicating "
        "they have been tagged for recovery. Right click on the \"Root\" folder to un-tag all files. Right click "
        "on individual files to un-tag them.");
  GtkWidget* label = resizableLabelNew(markupEscape(help), kLabelWidth);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  resizableLabelAllowNarrowing(label, dialog.window(), kLabelMinimumWidth);

  while (dialog.run() == GTK_RESPONSE_OK) {
    const char* mask = gtk_entry_get_text(GTK_ENTRY(entry));
    // Only a completely empty entry is refused; the focus returns to it and the dialog runs again.
    if (*mask == '\0') {
      gtk_widget_grab_focus(entry);
      continue;
    }
    // The text belongs to the entry, so it is copied here, before returning destroys the dialog.
    parameters.mask = mask;
    return true;
  }
  return false;
}

}  // namespace gtk
