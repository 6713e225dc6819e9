/*
 * Builds a modal Yes/No dialog from an update's details and returns the response its run ends
 * with. Both version texts are escaped before they go into labels, which parse markup. The notes
 * button leaves the question open: its handler reads the address inside the caller's UpdateInfo,
 * checks it with isWebAddress and hands it to the desktop.
 */
#include "app/update_offer_dialog.h"

#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/owned_dialog.h"
#include "app/update_feed.h"
#include "foundation/debug_log.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/system_open.h"

namespace gtk {
namespace {

void onShowReleaseNotes(GtkButton* button, gpointer address) {
  guarded(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button))), [address] {
    const std::string* notes = static_cast<const std::string*>(address);
    // Only a web page: the feed must not make the desktop open a local file or run a handler.
    if (!isWebAddress(*notes)) {
      *debugLog << "UpdateDialog(120): release notes not a web address: " << *notes << '\n';
      return;
    }
    std::string error;
    if (!openWithSystem(*notes, error)) *debugLog << "UpdateDialog(124): " << *notes << " " << error << '\n';
  });
}

GtkWidget* centredLabel(const std::string& markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  // The text is parsed as Pango markup, so callers escape what they insert; a bare ampersand would
  // make the parse fail.
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  return label;
}

}  // namespace

bool isWebAddress(const std::string& address) {
  return g_ascii_strncasecmp(address.c_str(), "http://", 7) == 0 ||
         g_ascii_strncasecmp(address.c_str(), "https://", 8) == 0;
}

int askToInstallUpdate(GtkWindow* parent, const UpdateInfo& info, const std::string& currentVersion) {
  OwnedDialog dialog(gtk_dialog_new_with_buttons(
      _("Update"), parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR),
      GTK_STOCK_NO, GTK_RESPONSE_NO, GTK_STOCK_YES, GTK_RESPONSE_YES, nullptr));
  // Takes effect only where GTK's alternative button order setting is on; -1 ends the list.
  gtk_dialog_set_alternative_button_order(dialog.dialog(), GTK_RESPONSE_YES, GTK_RESPONSE_NO, -1);
  gtk_window_set_position(dialog.window(), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_vbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog.dialog())), box, TRUE, TRUE, 0);

  // The feed's texts come from the network: escaped before they become markup.
  const std::string offered = "<span color='blue'>" + markupEscape(info.version) + "</span>";
  gtk_box_pack_start(GTK_BOX(box),
                     centredLabel("<b><i>" + formatPlaceholders(_("%1 is available."), offered) + "</i></b>"), FALSE,
                     FALSE, 0);

  GtkWidget* notes = gtk_button_new_with_mnemonic(_("_Show Release Notes"));
  // The handler gets a pointer, not a copy, so info must stay alive and unchanged while the dialog
  // runs.
  g_signal_connect(notes, "clicked", G_CALLBACK(onShowReleaseNotes), const_cast<std::string*>(&info.releaseNotesUrl));
  // Zero scales keep the button at its natural size, centred in the row instead of stretched
  // across it.
  GtkWidget* notesRow = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
  gtk_container_add(GTK_CONTAINER(notesRow), notes);
  gtk_box_pack_start(GTK_BOX(box), notesRow, FALSE, FALSE, 0);

  const std::string current = "<span color='blue'><i>" + markupEscape(currentVersion) + "</i></span>";
  gtk_box_pack_start(
      GTK_BOX(box),
      centredLabel(formatPlaceholders(_("You are using %1 now.\nWould you like to install the new version?"), current)),
      FALSE, FALSE, 0);

  gtk_widget_show_all(box);
  gtk_dialog_set_default_response(dialog.dialog(), GTK_RESPONSE_YES);
  GtkWidget* yes = gtk_dialog_get_widget_for_response(dialog.dialog(), GTK_RESPONSE_YES);
  // Enter presses a focused button before it reaches the default one, so without this it could
  // open the release notes instead of answering Yes.
  if (yes) gtk_widget_grab_focus(yes);
  return dialog.run();
}

}  // namespace gtk
