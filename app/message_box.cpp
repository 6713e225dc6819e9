/*
 * Turns a kind, a markup text and an optional check box label into a modal dialog, runs it and
 * packs the answer into a word of bits. The kind is first looked up as a set of looks that decides
 * title, icon and buttons, and an error text with nothing to see in it is replaced by a sentence.
 * An OwnedDialog holds the dialog for the length of the call, so the code can tell after the run
 * whether the widgets are still there to be read.
 */
#include "app/message_box.h"

#include "app/dialog_style.h"
#include "app/markup.h"
#include "app/owned_dialog.h"
#include "app/resizable_label.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr int kLabelCap = 500;
constexpr int kLabelMinimumWidth = 100;

struct KindLook {
  const char* title;
  const char* icon;
  // When true the box gets No and Yes, and button is null and not used.
  bool yesNo;
  const char* button;  // the one button of a box without Yes and No
  bool isError;
};

KindLook lookOf(int kind) {
  switch (kind) {
    case kQuestionBox: return {N_("Question"), GTK_STOCK_DIALOG_QUESTION, true, nullptr, false};
    case kWarningBox: return {N_("Warning"), GTK_STOCK_DIALOG_WARNING, true, nullptr, false};
    case kInformationCloseBox: return {N_("Information"), GTK_STOCK_DIALOG_INFO, false, GTK_STOCK_CLOSE, false};
    case kInformationOkBox: return {N_("Information"), GTK_STOCK_DIALOG_INFO, false, GTK_STOCK_OK, false};
    // Takes kErrorBox and numbers outside the enum alike, so an unknown kind still shows its text.
    default: return {N_("Error"), GTK_STOCK_DIALOG_ERROR, false, GTK_STOCK_CLOSE, true};
  }
}

// An error box without words helps nobody; an empty text says so instead.
std::string shownText(bool isError, const std::string& markup) {
  if (!isError) return markup;
  // Judged by what the label would show, not by the markup: "<b> </b>" is blank and gets replaced,
  // while one visible character keeps the text as given.
  for (char c : visibleText(markup)) {
    if (!g_ascii_isspace(c)) return markup;
  }
  return _("An error occurred, but it came without a description.");
}

}  // namespace

unsigned messageBox(int kind, const std::string& markup, GtkWindow* parent, bool defaultNo, const char* checkLabel) {
  const KindLook look = lookOf(kind);
  OwnedDialog owned(gtk_dialog_new_with_buttons(
      _(look.title), parent,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR), nullptr,
      nullptr));
  GtkWidget* dialog = owned.widget();
  // Without a parent it is centred on the screen, not left where the window system puts it.
  placeOnParent(GTK_WINDOW(dialog), parent);
  GtkWidget* top = addDialogTopBox(GTK_DIALOG(dialog));
  const DialogSpacing spacing = dialogSpacing(GTK_DIALOG(dialog));

  GtkWidget* row = gtk_hbox_new(FALSE, spacing.spacing);
  gtk_box_pack_start(GTK_BOX(top), row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_stock(look.icon, GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
  GtkWidget* textColumn = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), textColumn, TRUE, TRUE, 0);
  GtkWidget* label = resizableLabelNew(shownText(look.isError, markup), kLabelCap);
  // Expanded but not filled: the text stays centred beside the icon.
  gtk_box_pack_start(GTK_BOX(textColumn), label, TRUE, FALSE, 0);

  GtkWidget* check = nullptr;
  if (checkLabel) {
    check = gtk_check_button_new_with_mnemonic(checkLabel);
    gtk_box_pack_start(GTK_BOX(top), check, FALSE, FALSE, 0);
  }

  GtkWidget* defaultButton;
  if (look.yesNo) {
    GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_NO, GTK_RESPONSE_REJECT);
    GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_YES, GTK_RESPONSE_ACCEPT);
    // Takes effect where the desktop asks for the alternative order of buttons; Yes then comes
    // before No.
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, GTK_RESPONSE_REJECT, -1);
    defaultButton = defaultNo ? no : yes;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultNo ? GTK_RESPONSE_REJECT : GTK_RESPONSE_ACCEPT);
  } else {
    defaultButton = gtk_dialog_add_button(GTK_DIALOG(dialog), look.button, GTK_RESPONSE_REJECT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  }
  gtk_widget_grab_focus(defaultButton);

  gtk_widget_show_all(dialog);
  resizableLabelAllowNarrowing(label, GTK_WINDOW(dialog), kLabelMinimumWidth);

  const int response = owned.run();
  unsigned result = 0;
  // A closed box, or one destroyed with its parent, gives a response other than ACCEPT and so
  // counts as not Yes. No with the check box ticked gives 1 + 16 = 17.
  if (look.yesNo && response != GTK_RESPONSE_ACCEPT) result |= kAnswerNotYes;
  // The check box goes when the dialog is destroyed, so alive() has to be asked before it is read.
  if (check && owned.alive() && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check))) result |= kCheckBoxTicked;
  return result;
}

}  // namespace gtk
