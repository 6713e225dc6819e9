/*
 * Asks the user how the program should end and turns the answer into a process exit code or
 * kStayRunning. The "Desktop" setting picks the path: 0 leads to a plain yes-or-no question, other
 * values to a dialog whose buttons carry the exit codes as their response ids, so its answer can
 * be returned unconverted. Choosing the desktop there needs a second confirmation, while shutting
 * down and restarting do not. Nothing is ended here; the caller gets the code to act on.
 */
#include "app/quit_dialog.h"

#include <vector>

#include "app/dialog_style.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "app/owned_dialog.h"
#include "foundation/config.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/text.h"

namespace gtk {
namespace {

constexpr int kIconSize = 48;
constexpr int kCancelResponse = GTK_RESPONSE_REJECT;

int askToQuit(GtkWindow* parent, const std::string& quitText) {
  std::string markup = markupEscape(_("Do you want to quit the program?"));
  if (!quitText.empty()) markup += "\n\n" + quitText;
  const unsigned answer = messageBox(kQuestionBox, markup, parent, true);
  return (answer & kAnswerNotYes) ? kStayRunning : kExitQuit;
}

// The icon of the n-th button: "Program Path" and the n-th item of "Quit Icons".
std::string quitIconPath(const Config& configuration, size_t index) {
  // With "halt.png, again.png" and index 1 the item is trimmed to "again.png" and joined to the
  // program path. A missing or blank item gives an empty path, which addQuitButton takes as a
  // button without a picture.
  std::vector<std::string> names;
  split(configuration.value("Quit Icons", ""), names, ',');
  if (index >= names.size()) return std::string();
  const std::string name = trim(names[index], " \t");
  if (name.empty()) return std::string();
  return buildFileName(configuration.value("Program Path", "").c_str(), name.c_str());
}

int askDesktopChoice(GtkWindow* parent, const Config& configuration) {
  const std::string programName = configuration.value("Program Name", "");
  OwnedDialog dialog(gtk_dialog_new_with_buttons(
      programName.c_str(), parent,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR), nullptr,
      nullptr));
  placeOnParent(dialog.window(), parent);
  GtkWidget* cancel = gtk_dialog_add_button(dialog.dialog(), GTK_STOCK_CANCEL, kCancelResponse);
  GtkWidget* box = addDialogTopBox(dialog.dialog());
  addQuitButton(dialog.dialog(), box, _("Shut down the system"), quitIconPath(configuration, 0), kExitShutDown);
  addQuitButton(dialog.dialog(), box, _("Restart the system"), quitIconPath(configuration, 1), kExitRestart);

  GtkWidget* desktop = gtk_button_new_with_mnemonic(_("OS Desktop"));
  gtk_dialog_add_action_widget(dialog.dialog(), desktop, kExitQuit);
  gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(gtk_dialog_get_action_area(dialog.dialog())), desktop, TRUE);

  const std::string quitText = configuration.value("Quit Text", "");
  if (!quitText.empty()) {
    GtkWidget* label = gtk_label_new(nullptr);
    setLabelMarkupOrText(GTK_LABEL(label), quitText);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  }
  // Focus starts on Cancel, so pressing Enter or Space at once keeps the program running.
  gtk_widget_grab_focus(cancel);
  gtk_widget_show_all(dialog.widget());

  const std::string confirmation = formatPlaceholders(
      markupEscape(_("Are you sure you want to quit %1\nand exit to the Linux OS Desktop?")), markupEscape(programName));
  for (;;) {
    const int answer = dialog.run();
    // Shutting down and restarting return at once. GTK's own responses are negative, -4 for a
    // closed window for instance, so they match none of the exit codes 0, 100 and 101 and end as
    // kStayRunning.
    if (answer != kExitQuit) {
      return answer == kExitShutDown || answer == kExitRestart ? answer : kStayRunning;
    }
    // A refusal goes round the loop and runs the same dialog again, leaving the other choices
    // open.
    if (!(messageBox(kQuestionBox, confirmation, dialog.window(), true) & kAnswerNotYes)) return kExitQuit;
  }
}

}  // namespace

void addQuitButton(GtkDialog* dialog, GtkWidget* box, const char* label, const std::string& iconPath, int response) {
  GtkWidget* button = gtk_button_new_with_mnemonic(label);
  if (!iconPath.empty()) {
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(iconPath.c_str(), kIconSize, kIconSize, nullptr)) {
      gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_pixbuf(icon));
      // The image holds its own reference to the pixbuf, so ours is dropped.
      g_object_unref(icon);
    }
  }
  gtk_button_set_alignment(GTK_BUTTON(button), 0.0f, 0.5f);
  // Added as an action widget so that it answers the dialog, then moved from
  // the button row into the box, kept alive by a reference while it moves.
  gtk_dialog_add_action_widget(dialog, button, response);
  g_object_ref(button);
  gtk_container_remove(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)), button);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  g_object_unref(button);
}

int quitDialog(GtkWindow* parent, const Config& configuration) {
  if (configuration.intValue("Desktop", 0) == 0) return askToQuit(parent, configuration.value("Quit Text", ""));
  return askDesktopChoice(parent, configuration);
}

}  // namespace gtk
