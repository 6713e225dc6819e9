#pragma once
// A wizard page whose content is one list: shown with the page, taken out when
// the page is left (and kept for the next showing), a double-click acting as Next.
#include <gtk/gtk.h>

#include "wizard/wizard_page.h"

namespace gtk {

class WizardPageWithTreeView : public WizardPage {
 public:
  WizardPageWithTreeView(Wizard* wizard, const char* title, bool backAllowed);
  ~WizardPageWithTreeView() override;

  int run() override;
  GtkTreeView* treeView() const { return treeView_; }

 protected:
  void showPage(const char* text);
  void hidePage();

 private:
  static void onRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer dialog);

  GtkWidget* scrolled_;
  GtkTreeView* treeView_;
  gulong activatedHandler_ = 0;
};

}  // namespace gtk
