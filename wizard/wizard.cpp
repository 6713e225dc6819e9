/*
 * Builds and runs the one dialog in which the wizard's pages take turns. The constructor lays out
 * the parts that stay: a banner, a framed description and an empty content box. setPage changes
 * title and description, empties the content and fits the buttons; the page then adds its own
 * widgets and calls run, which sizes the window and waits for one answer. Since the window is
 * destroyed only with the Wizard, it stays up from page to page.
 */
#include "wizard/wizard.h"

#include <algorithm>
#include <string>

#include "app/banner.h"
#include "app/help.h"
#include "app/stock_items.h"
#include "foundation/resource_folder.h"

namespace gtk {
namespace {

// Room for the tallest page, the source tree with a dozen rows, on an 800x600 screen.
constexpr int kDefaultWidth = 600;
constexpr int kDefaultHeight = 540;
constexpr int kBorder = 8;

// Escape means Back, so on a first page it cancels the wizard.
// GTK's own handler would delete the window, so it is held back.
void onClose(GtkDialog* dialog, gpointer) {
  g_signal_stop_emission_by_name(dialog, "close");
  gtk_dialog_response(dialog, kWizardBack);
}

// Fits gtk_container_foreach, whose callback takes a data argument that gtk_widget_destroy does
// not have.
void destroyChild(GtkWidget* child, gpointer) { gtk_widget_destroy(child); }

}  // namespace

GtkWidget* createDescriptionView(GtkWidget* styleWidget, const char* text) {
  GtkWidget* view = gtk_text_view_new();
  gtk_widget_set_sensitive(view, FALSE);
  GtkStyle* style = gtk_rc_get_style(styleWidget);
  // An insensitive view would otherwise paint its own base colour and stand out as a box. The
  // style belongs to GTK and is not released here.
  if (style) gtk_widget_modify_base(view, GTK_STATE_INSENSITIVE, &style->bg[GTK_STATE_NORMAL]);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
  if (text) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
  return view;
}

Wizard::Wizard(GtkWindow* parent) {
  dialog_ = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(dialog_);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_destroy_with_parent(window, TRUE);
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  if (!parent) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  GtkBox* vbox = GTK_BOX(GTK_DIALOG(dialog_)->vbox);
  gtk_box_pack_start(vbox, makeBanner(nullptr, "WizardBannerRight.png"), FALSE, FALSE, 0);

  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(frame), kBorder);
  GtkWidget* row = gtk_hbox_new(FALSE, kBorder);
  gtk_container_add(GTK_CONTAINER(frame), row);
  const std::string hand = ResourceFolder::instance().filePath("WizardHand.png");
  // Without the picture the row simply holds the description alone.
  if (g_file_test(hand.c_str(), G_FILE_TEST_IS_REGULAR)) {
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_file(hand.c_str()), FALSE, FALSE, 0);
  }
  GtkWidget* view = createDescriptionView(dialog_, nullptr);
  // Only borrowed: the view owns the buffer, so the pointer is good for as long as the dialog
  // exists.
  description_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // Full width but only its own height, centred beside the picture.
  GtkWidget* alignment = gtk_alignment_new(0, 0.5, 1, 0);
  gtk_container_add(GTK_CONTAINER(alignment), view);
  gtk_box_pack_start(GTK_BOX(row), alignment, TRUE, TRUE, 0);
  gtk_box_pack_start(vbox, frame, FALSE, FALSE, 0);

  content_ = gtk_vbox_new(FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(content_), kBorder);
  gtk_box_pack_start(vbox, content_, TRUE, TRUE, 0);

  g_signal_connect(dialog_, "close", G_CALLBACK(onClose), nullptr);
  gtk_widget_show_all(dialog_);
}

Wizard::~Wizard() { gtk_widget_destroy(dialog_); }

void Wizard::setPage(const char* title, const char* text, bool backAllowed) {
  gtk_window_set_title(GTK_WINDOW(dialog_), title);
  gtk_text_buffer_set_text(description_, text ? text : "", -1);
  // Destroys the previous page's widgets, so a page that keeps pointers to its own must drop them
  // by then. New widgets can be added only after this call.
  gtk_container_foreach(GTK_CONTAINER(content_), destroyChild, nullptr);

  const Layout wanted = backAllowed ? kBackAndNext : kNextOnly;
  // layout_ starts as kNoButtons, which is never wanted here, so the first page always gets its
  // buttons built.
  if (wanted == layout_) return;
  GtkDialog* dialog = GTK_DIALOG(dialog_);
  gtk_container_foreach(GTK_CONTAINER(dialog->action_area), destroyChild, nullptr);
  backButton_ = backAllowed ? gtk_dialog_add_button(dialog, GTK_STOCK_GO_BACK, kWizardBack) : nullptr;
  nextButton_ = gtk_dialog_add_button(dialog, kStockNext, kWizardNext);
  layout_ = wanted;
}

void Wizard::setButtonSensitive(int response, bool sensitive) {
  // An unknown response finds no button, and Back is null on pages without it; both calls do
  // nothing.
  GtkWidget* button = response == kWizardNext ? nextButton_ : response == kWizardBack ? backButton_ : nullptr;
  if (button) gtk_widget_set_sensitive(button, sensitive);
}

void Wizard::keepLargestSize() {
  // The pages differ in height; a dialog that followed each would move Next
  // under the pointer. It takes the largest size any page has needed so far.
  GtkRequisition wanted;
  gtk_widget_size_request(dialog_, &wanted);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog_), &width, &height);
  // The size only grows: with 600x540 so far, a page that needs 620x500 makes it 620x540. The
  // window's present size counts too, so an enlargement by the user is kept.
  width_ = std::max({width_, wanted.width, width});
  height_ = std::max({height_, wanted.height, height});
  gtk_window_set_default_size(GTK_WINDOW(dialog_), width_, height_);
  gtk_window_resize(GTK_WINDOW(dialog_), width_, height_);
}

int Wizard::run() {
  GtkDialog* dialog = GTK_DIALOG(dialog_);
  gtk_container_set_border_width(GTK_CONTAINER(dialog->vbox), 0);
  // Bound for this run only: the next page may have another topic, or none.
  HelpKeyConnection help;
  if (!helpTopic_.empty()) help = connectHelpKey(dialog_, helpTopic_);
  gtk_widget_show_all(dialog_);
  // Measured after everything is shown, because hidden widgets ask for no room.
  keepLargestSize();
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(dialog, kWizardNext);
  const int response = gtk_dialog_run(dialog);
  help.disconnect();
  // Only the deleted window is translated; other responses, a page's own buttons included, come
  // back as they are.
  return response == GTK_RESPONSE_DELETE_EVENT ? kWizardClosed : response;
}

}  // namespace gtk
