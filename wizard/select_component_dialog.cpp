/*
 * Lets the user pick one drive or component from a selector inside an OK/Cancel dialog and returns
 * its description. Cursor and selection signals keep the OK button in step with the selected row,
 * and activating a usable row answers OK for the user. The handlers receive a pointer to the local
 * SelectComponentDialog, which therefore has to outlast the widgets.
 */
#include "wizard/select_component_dialog.h"

#include "app/dialog_style.h"
#include "app/owned_dialog.h"
#include "devices/description_list.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "wizard/drive_selector.h"

namespace {

constexpr int kBorder = 8;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Only the presence of the key counts, not its value: a description with "|ok=|" is usable
// although the value is empty.
bool isUsable(const std::string& description) { return findDescriptionValue(description.c_str(), "ok") != nullptr; }

// The selector comes first, so the dialog (and the view inside it, whose
// destruction the selector hears of) goes before the selector does.
struct SelectComponentDialog {
  SelectComponentDialog(DescriptionList* descriptions, DrivesVFS* lister, GtkWindow* parent)
      : selector(descriptions, lister), dialog(gtk::newOkCancelDialog(parent, _("Select Component"))) {}

  DriveSelector selector;
  gtk::OwnedDialog dialog;
};

// OK takes only a row that may be a component: a folder or a placeholder cannot.
void updateOk(SelectComponentDialog& self) {
  // Signals may still arrive while the dialog is being torn down, when there is no button left to
  // set.
  if (!self.dialog.alive()) return;
  gtk_dialog_set_response_sensitive(self.dialog.dialog(), GTK_RESPONSE_OK,
                                    isUsable(self.selector.getSelectedDescription()));
}

void onCursorChanged(GtkTreeView*, gpointer self) { updateOk(*static_cast<SelectComponentDialog*>(self)); }

void onSelectionChanged(GtkTreeSelection*, gpointer self) { updateOk(*static_cast<SelectComponentDialog*>(self)); }

void onRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  auto& self = *static_cast<SelectComponentDialog*>(data);
  // Activation does not go through the OK button, so its disabled state would not stop an unusable
  // row; the test is repeated here.
  if (self.dialog.alive() && isUsable(self.selector.getSelectedDescription()))
    gtk_dialog_response(self.dialog.dialog(), GTK_RESPONSE_OK);
}

}  // namespace

std::string selectComponent(DescriptionList* descriptions, DrivesVFS* lister, GtkWindow* parent) {
  SelectComponentDialog self(descriptions, lister, parent);
  GtkDialog* dialog = self.dialog.dialog();
  gtk_window_set_default_size(self.dialog.window(), kWidth, kHeight);
  gtk_dialog_add_button(dialog, _("_Information"), GTK_RESPONSE_HELP);

  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), kBorder);
  gtk_box_pack_start(GTK_BOX(box), self.selector.createWidget(self.dialog.window(), false), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);
  gtk_widget_show_all(box);

  GtkTreeView* view = self.selector.view();
  g_signal_connect(view, "cursor-changed", G_CALLBACK(onCursorChanged), &self);
  g_signal_connect(gtk_tree_view_get_selection(view), "changed", G_CALLBACK(onSelectionChanged), &self);
  g_signal_connect(view, "row-activated", G_CALLBACK(onRowActivated), &self);

  // A null list is shown as an empty one.
  DescriptionList empty;
  self.selector.fill(descriptions ? *descriptions : empty);
  // No row is chosen on the user's behalf. The handlers are already connected, but unselecting
  // need not emit a signal if nothing was selected, so the button is set explicitly afterwards.
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view));
  updateOk(self);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  for (;;) {
    const int response = self.dialog.run();
    if (response == GTK_RESPONSE_HELP) {
      self.selector.showInformation();
      // Information is not an answer: the dialog runs again with the same selection.
      continue;
    }
    if (response != GTK_RESPONSE_OK) return std::string();
    const std::string chosen = self.selector.getSelectedDescription();
    // Checked once more on the description actually returned, so the caller gets either a usable
    // component or an empty string.
    return isUsable(chosen) ? chosen : std::string();
  }
}
