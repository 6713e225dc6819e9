/*
 * Keeps one scrolled list alive between showings of a wizard page and moves it in and out of the
 * wizard's content. showPage() packs it and connects the double-click; hidePage() undoes both and
 * must run before the wizard clears its content, or the list would be destroyed with it.
 */
#include "wizard/wizard_page_with_tree_view.h"

namespace gtk {
namespace {

constexpr int kPadding = 8;

}  // namespace

WizardPageWithTreeView::WizardPageWithTreeView(Wizard* wizard, const char* title, bool backAllowed)
    : WizardPage(wizard, title, backAllowed) {
  scrolled_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled_), GTK_SHADOW_IN);
  g_object_ref_sink(scrolled_);  // kept between showings, outside any container
  treeView_ = GTK_TREE_VIEW(gtk_tree_view_new());
  g_object_ref_sink(treeView_);  // its handler id outlives a wizard destroyed first
  gtk_container_add(GTK_CONTAINER(scrolled_), GTK_WIDGET(treeView_));
}

// The unrefs give back the two references taken in the constructor, so they come after the last
// use of either widget.
WizardPageWithTreeView::~WizardPageWithTreeView() {
  hidePage();
  gtk_widget_destroy(scrolled_);
  g_object_unref(treeView_);
  g_object_unref(scrolled_);
}

void WizardPageWithTreeView::onRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), kWizardNext);
}

void WizardPageWithTreeView::showPage(const char* text) {
  WizardPage::showPage(text);
  // The wizard's setPage destroys the content's children; ours was taken out before.
  gtk_box_pack_start(GTK_BOX(getWizard()->getContent()), scrolled_, TRUE, TRUE, kPadding);
  gtk_widget_show_all(scrolled_);
  // A nonzero id means the handler is already connected, so a second showing doesn't answer one
  // double-click twice.
  if (!activatedHandler_) {
    activatedHandler_ =
        g_signal_connect(treeView_, "row-activated", G_CALLBACK(onRowActivated), getWizard()->getDialog());
  }
}

void WizardPageWithTreeView::hidePage() {
  // The id can be stale if the handler went with its widget, hence the check. Repeated calls do no
  // harm.
  if (activatedHandler_ && g_signal_handler_is_connected(treeView_, activatedHandler_))
    g_signal_handler_disconnect(treeView_, activatedHandler_);
  activatedHandler_ = 0;
  GtkWidget* parent = gtk_widget_get_parent(scrolled_);
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), scrolled_);
}

int WizardPageWithTreeView::run() {
  gtk_widget_grab_focus(GTK_WIDGET(treeView_));
  return getWizard()->run();
}

}  // namespace gtk
