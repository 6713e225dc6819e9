#pragma once
// A dialog held for the time one function shows it. Dialogs are destroyed with
// their parent, and a parent can go while the dialog runs (a crash resume
// destroys the windows left open, a progress box's parent may close): the
// holder notices and never destroys or reads the dialog a second time.
#include <gtk/gtk.h>

namespace gtk {

class OwnedDialog {
 public:
  explicit OwnedDialog(GtkWidget* dialog);
  ~OwnedDialog();
  OwnedDialog(const OwnedDialog&) = delete;
  OwnedDialog& operator=(const OwnedDialog&) = delete;

  GtkWidget* widget() const { return dialog_; }
  GtkDialog* dialog() const { return GTK_DIALOG(dialog_); }
  GtkWindow* window() const { return GTK_WINDOW(dialog_); }
  bool alive() const { return !destroyed_; }

  // gtk_dialog_run; GTK_RESPONSE_NONE when the dialog was destroyed meanwhile.
  int run();
  // Destroys the dialog now unless it is gone already.
  void destroy();

 private:
  static void onDestroy(GtkWidget*, gpointer self);

  GtkWidget* dialog_;
  bool destroyed_ = false;
  gulong handler_;
};

}  // namespace gtk
