/*
 * Runs a GTK file chooser until the user cancels or picks a name that validate() accepts.
 * openFile() and saveFile() differ only in how they prepare the dialog; run() then loops, destroys
 * it and records the result. A derived class joins in through validate(), which is called while
 * the dialog still exists and can be the parent of a question. Folder and file name are updated
 * together after acceptance, so Cancel leaves the previous answer in place.
 */
#include "app/file_chooser.h"

#include "app/dialog_style.h"
#include "app/owned_dialog.h"
#include "foundation/file_system.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

GtkWidget* newChooserDialog(GtkWindow* parent, const char* title, GtkFileChooserAction action,
                            const std::string& folder) {
  // A dialog that names something to be written confirms with Save.
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? GTK_STOCK_SAVE : GTK_STOCK_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
                                                  accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Remote places can be picked too; one without a local path gives an empty name in chosenFile(),
  // and run() then shows the dialog again.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), FALSE);
  placeOnParent(GTK_WINDOW(dialog), parent);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  return dialog;
}

// The chosen file as a native name; empty for nothing chosen or a place that is
// not a local file.
std::string chosenFile(GtkWidget* dialog) {
  // GTK hands over a newly allocated string, hence the copy and the g_free().
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!name) return std::string();
  std::string result(name);
  g_free(name);
  return result;
}

}  // namespace

bool FileChooser::validate(GtkWindow*, const std::string&) { return true; }

bool FileChooser::openFile(GtkWindow* parent, const char* title) {
  return run(newChooserDialog(parent, title ? title : _("Open File"), GTK_FILE_CHOOSER_ACTION_OPEN, folder_));
}

bool FileChooser::saveFile(GtkWindow* parent, const std::string& suggestedName, const char* title,
                           bool confirmOverwrite) {
  GtkWidget* dialog = newChooserDialog(parent, title ? title : _("Save File"), GTK_FILE_CHOOSER_ACTION_SAVE, folder_);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggestedName.c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), confirmOverwrite);
  return run(dialog);
}

bool FileChooser::run(GtkWidget* widget) {
  OwnedDialog dialog(widget);
  std::string accepted;
  while (dialog.run() == GTK_RESPONSE_ACCEPT) {
    const std::string name = chosenFile(widget);
    if (name.empty()) continue;
    if (validate(dialog.window(), name)) {
      accepted = name;
      break;
    }
  }
  dialog.destroy();
  // Empty doubles as the sign of Cancel, which works because the loop never accepts an empty name.
  if (accepted.empty()) return false;
  folder_ = pathDirName(accepted.c_str());
  fileName_ = accepted;
  return true;
}

}  // namespace gtk
