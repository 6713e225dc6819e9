/*
 * Lets a page put buttons of its own on one row with Back and Next. The dialog's action area is
 * moved into a new row, behind a box for the page's buttons, and moved back on detach. Buttons
 * belong between the two calls; attaching twice or detaching without a row does nothing.
 */
#include "wizard/wizard_page.h"

#include <algorithm>

#include "app/dialog_style.h"

namespace gtk {

void WizardPage::attachButtonRow() {
  if (buttonRow_) return;
  GtkDialog* dialog = wizard_->getDialog();
  const DialogSpacing spacing = dialogSpacing(dialog);
  GtkWidget* extra = gtk_hbox_new(FALSE, spacing.spacing);
  gtk_container_set_border_width(GTK_CONTAINER(extra), spacing.border);
  extraButtons_ = GTK_BOX(extra);
  buttonRow_ = gtk_hbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttonRow_), extra, FALSE, FALSE, 0);

  // The action area moves into the row; a reference keeps it alive meanwhile.
  GtkWidget* actions = dialog->action_area;
  g_object_ref(actions);
  gtk_container_remove(GTK_CONTAINER(dialog->vbox), actions);
  gtk_box_pack_start(GTK_BOX(buttonRow_), actions, TRUE, TRUE, 0);
  g_object_unref(actions);
  gtk_box_pack_start(GTK_BOX(dialog->vbox), buttonRow_, FALSE, FALSE, 0);
  gtk_widget_show_all(buttonRow_);
}

void WizardPage::detachButtonRow() {
  if (!buttonRow_) return;
  GtkDialog* dialog = wizard_->getDialog();
  GtkWidget* actions = dialog->action_area;
  g_object_ref(actions);
  // Taken out before the row is destroyed, or Back and Next would go with it.
  gtk_container_remove(GTK_CONTAINER(buttonRow_), actions);
  gtk_widget_destroy(buttonRow_);
  buttonRow_ = nullptr;
  extraButtons_ = nullptr;
  gtk_box_pack_start(GTK_BOX(dialog->vbox), actions, FALSE, FALSE, 0);
  g_object_unref(actions);
}

GtkWidget* WizardPage::addButton(const char* labelOrStock, int response) {
  // Added through the dialog first, which ties the click to the response, then moved; the
  // reference keeps the button alive while it has no parent.
  GtkWidget* button = gtk_dialog_add_button(wizard_->getDialog(), labelOrStock, response);
  g_object_ref(button);
  gtk_container_remove(GTK_CONTAINER(wizard_->getDialog()->action_area), button);
  packButton(button);
  g_object_unref(button);
  return button;
}

void WizardPage::packButton(GtkWidget* widget) {
  if (!extraButtons_) return;
  GtkWidget* actions = wizard_->getDialog()->action_area;
  int padX = 0, minWidth = 0;
  gtk_widget_style_get(actions, "child-internal-pad-x", &padX, "child-min-width", &minWidth, nullptr);
  GtkRequisition requisition;
  gtk_widget_size_request(widget, &requisition);
  // Matches the look of the action area: a width of 50 with padding 4 and a minimum of 80 gives
  // 80, a width of 90 gives 94.
  gtk_widget_set_size_request(widget, std::max(requisition.width + padX, minWidth), -1);
  gtk_box_pack_start(extraButtons_, widget, FALSE, FALSE, 0);
  gtk_widget_show(widget);
}

}  // namespace gtk
