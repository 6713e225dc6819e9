/*
 * A modal editor for plain text, made of a dialog, a text view and a menu bar. The constructor
 * lays out the window; show() then blocks in a loop of its own until that window is destroyed. The
 * menu callbacks receive the editor as their user data, and those that replace, load or store the
 * text run their work through guarded(). filePath_ names the file that Save writes to, and it
 * changes only after a successful load or Save As.
 */
#include "app/text_editor.h"

#include <gdk/gdkkeysyms.h>

#include <cerrno>

#include "app/callback_guard.h"
#include "app/dialog_style.h"
#include "app/file_chooser.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "app/ui_interface.h"
#include "foundation/file_system.h"
#include "foundation/i18n.h"
#include "foundation/new_file.h"

namespace gtk {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr const char* kSuggestedName = "filename.txt";

// The stock id supplies the label, the icon and the usual shortcut, which is registered in the
// accelerator group. The item is returned so that a caller can give it a further key.
GtkWidget* addItem(GtkWidget* menu, const char* stockId, GtkAccelGroup* accelerators, GCallback handler,
                   gpointer self) {
  GtkWidget* item = gtk_image_menu_item_new_from_stock(stockId, accelerators);
  g_signal_connect(item, "activate", handler, self);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void addSeparator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// Returns the submenu and not its title, since the submenu is where the items are added.
GtkWidget* addMenu(GtkWidget* bar, const char* label) {
  GtkWidget* title = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  return menu;
}

}  // namespace

// buffer_ is fetched from view_, so view_ must be declared before it in the class. The extra
// reference keeps the buffer, and with it the text, readable after the window and its view are
// gone; the destructor gives it back.
TextEditor::TextEditor(Interface& ui, FileChooser& chooser, const char* title)
    : ui_(ui),
      chooser_(chooser),
      window_(gtk_dialog_new()),
      view_(gtk_text_view_new()),
      buffer_(GTK_TEXT_BUFFER(g_object_ref(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_))))) {
  GtkDialog* dialog = window_.dialog();
  // A dialog used as a plain window: no button row.
  gtk_widget_hide(gtk_dialog_get_action_area(dialog));
  gtk_dialog_set_has_separator(dialog, FALSE);
  gtk_window_set_title(window_.window(), title ? title : _("Text Editor"));
  gtk_window_set_default_size(window_.window(), kWidth, kHeight);
  placeOnParent(window_.window(), ui_.parentWindow());
  gtk_window_set_destroy_with_parent(window_.window(), TRUE);
  gtk_window_set_modal(window_.window(), TRUE);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window_.window(), accelerators);
  GtkWidget* content = gtk_dialog_get_content_area(dialog);
  gtk_box_pack_start(GTK_BOX(content), buildMenus(accelerators), FALSE, FALSE, 0);
  // The window holds its own reference by now, so the group lives as long as the window does.
  g_object_unref(accelerators);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  PangoFontDescription* font = pango_font_description_from_string("monospace");
  gtk_widget_modify_font(view_, font);
  // The view has taken a copy of the description.
  pango_font_description_free(font);
  gtk_container_add(GTK_CONTAINER(scrolled), view_);
  gtk_box_pack_start(GTK_BOX(content), scrolled, TRUE, TRUE, 0);
}

TextEditor::~TextEditor() { g_object_unref(buffer_); }

GtkWidget* TextEditor::buildMenus(GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = addMenu(bar, _("_File"));
  addItem(file, GTK_STOCK_NEW, accelerators, G_CALLBACK(onNew), this);
  addItem(file, GTK_STOCK_OPEN, accelerators, G_CALLBACK(onOpen), this);
  addSeparator(file);
  addItem(file, GTK_STOCK_SAVE, accelerators, G_CALLBACK(onSave), this);
  addItem(file, GTK_STOCK_SAVE_AS, accelerators, G_CALLBACK(onSaveAs), this);
  addSeparator(file);
  GtkWidget* quit = addItem(file, GTK_STOCK_QUIT, accelerators, G_CALLBACK(onQuit), this);
  // Escape becomes a second shortcut for Quit, beside the stock item's own.
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_Escape, GdkModifierType(0), GTK_ACCEL_VISIBLE);

  GtkWidget* edit = addMenu(bar, _("_Edit"));
  addItem(edit, GTK_STOCK_CUT, accelerators, G_CALLBACK(onCut), this);
  addItem(edit, GTK_STOCK_COPY, accelerators, G_CALLBACK(onCopy), this);
  addItem(edit, GTK_STOCK_PASTE, accelerators, G_CALLBACK(onPaste), this);
  addItem(edit, GTK_STOCK_DELETE, accelerators, G_CALLBACK(onDelete), this);
  return bar;
}

// A text buffer accepts only UTF-8, while a file can hold any bytes, so the input is converted
// first.
void TextEditor::setText(const std::string& bytes) {
  const std::string text = validUtf8(bytes);
  gtk_text_buffer_set_text(buffer_, text.data(), static_cast<gint>(text.size()));
}

std::string TextEditor::text() const {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  // The slice is a new string that must be freed here; TRUE includes text that is hidden in the
  // view.
  gchar* bytes = gtk_text_buffer_get_slice(buffer_, &start, &end, TRUE);
  std::string result(bytes);
  g_free(bytes);
  return result;
}

GtkWindow* TextEditor::boxParent() const {
  // Once shown, the editor is modal: boxes go on top of it, not behind it.
  if (window_.alive() && gtk_widget_get_visible(window_.widget())) return window_.window();
  // Before show(), or once the window is gone, the editor cannot carry a box itself.
  return ui_.boxParent();
}

// When reading fails, both the text and filePath_ stay as they were, so a later Save still goes to
// the earlier file.
bool TextEditor::load(const std::string& path) {
  std::string bytes;
  if (!readRegularFile(path.c_str(), kMaxFileSize, bytes)) {
    messageBox(kErrorBox, markupEscape(std::string(_("Cannot read file:")) + "\n" + displayFileName(path)),
               boxParent());
    return false;
  }
  setText(bytes);
  filePath_ = path;
  return true;
}

// A null text keeps what the buffer already holds, for example from load(), while an empty string
// clears it. Closing destroys the window, so a second call after that returns at once.
void TextEditor::show(const char* text) {
  if (!window_.alive()) return;
  if (text) setText(text);
  InterfaceParentScope scope(ui_, window_.window());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // However the window goes (Quit, Escape, its close button, or with its
  // parent), the loop ends with it.
  const gulong handler = g_signal_connect(window_.widget(), "destroy", G_CALLBACK(onDestroy), loop);
  gtk_widget_show_all(window_.widget());
  // gtk_widget_show_all() has also shown the button row that the constructor hid.
  gtk_widget_hide(gtk_dialog_get_action_area(window_.dialog()));
  g_main_loop_run(loop);
  // The handler carries the address of this call's loop. If the window is still there, it must be
  // disconnected before the loop is released, or a later destroy would quit freed memory; a
  // destroyed window has already dropped its handlers.
  if (window_.alive()) g_signal_handler_disconnect(window_.widget(), handler);
  g_main_loop_unref(loop);
}

void TextEditor::onDestroy(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

void TextEditor::write() {
  const std::string bytes = text();
  // Cleared first, so that a failure that sets no error code is not reported with the reason of
  // some earlier call.
  errno = 0;
  if (!writeWholeFile(filePath_.c_str(), bytes.data(), bytes.size())) {
    // Copied at once, because translating and building the message may change errno.
    const int error = errno;
    std::string message = std::string(_("Cannot write to file:")) + "\n" + displayFileName(filePath_);
    if (error != 0) message += std::string("\n") + g_strerror(error);
    messageBox(kErrorBox, markupEscape(message), boxParent());
  }
}

// Without a file there is nowhere to write yet, so the first Save of a new text asks for a name as
// Save As does.
void TextEditor::save() {
  if (filePath_.empty()) {
    saveAs();
  } else {
    write();
  }
}

void TextEditor::saveAs() {
  // The chooser is offered the bare name: a text held as "/tmp/notes.txt" suggests "notes.txt".
  const std::string suggested = filePath_.empty() ? kSuggestedName : pathBaseName(filePath_.c_str());
  // Cancelling leaves the text and filePath_ untouched.
  if (!chooser_.saveFile(boxParent(), suggested, nullptr, false)) return;
  // A chosen name never replaces a file (it may be an image being recovered): a
  // taken one gets the next numbered name beside it, which the editor then holds.
  std::string path = chooser_.fileName();
  const std::string bytes = text();
  if (!writeNewFile(path, bytes.data(), bytes.size())) {
    const int error = errno;
    messageBox(kErrorBox,
               markupEscape(std::string(_("Cannot write to file:")) + "\n" + displayFileName(path) + "\n" +
                            g_strerror(error)),
               boxParent());
    return;
  }
  // path holds the name really written, which may differ from the chosen one. It is taken over
  // only on success, so after a failed Save As the editor keeps its earlier file.
  filePath_ = path;
}

void TextEditor::onNew(GtkMenuItem*, gpointer self) {
  TextEditor* editor = static_cast<TextEditor*>(self);
  guarded(editor->boxParent(), [editor] { editor->setText(std::string()); });
}

void TextEditor::onOpen(GtkMenuItem*, gpointer self) {
  TextEditor* editor = static_cast<TextEditor*>(self);
  guarded(editor->boxParent(), [editor] {
    // The result of load() needs no check, since it has already shown its own error box.
    if (editor->chooser_.openFile(editor->boxParent(), nullptr)) editor->load(editor->chooser_.fileName());
  });
}

void TextEditor::onSave(GtkMenuItem*, gpointer self) {
  TextEditor* editor = static_cast<TextEditor*>(self);
  guarded(editor->boxParent(), [editor] { editor->save(); });
}

void TextEditor::onSaveAs(GtkMenuItem*, gpointer self) {
  TextEditor* editor = static_cast<TextEditor*>(self);
  guarded(editor->boxParent(), [editor] { editor->saveAs(); });
}

// Destroying the window is enough: the "destroy" handler that show() connected ends the loop.
void TextEditor::onQuit(GtkMenuItem*, gpointer self) { static_cast<TextEditor*>(self)->window_.destroy(); }

void TextEditor::onCut(GtkMenuItem*, gpointer self) {
  // This is the signal that the view's own key binding sends, so the menu and the keyboard act
  // alike; Copy and Paste work the same way.
  g_signal_emit_by_name(static_cast<TextEditor*>(self)->view_, "cut-clipboard");
}

void TextEditor::onCopy(GtkMenuItem*, gpointer self) {
  g_signal_emit_by_name(static_cast<TextEditor*>(self)->view_, "copy-clipboard");
}

void TextEditor::onPaste(GtkMenuItem*, gpointer self) {
  g_signal_emit_by_name(static_cast<TextEditor*>(self)->view_, "paste-clipboard");
}

void TextEditor::onDelete(GtkMenuItem*, gpointer self) {
  // The two TRUE values make this count as a user's action on text that is editable by default, so
  // protected ranges would stay. Without a selection nothing happens.
  gtk_text_buffer_delete_selection(static_cast<TextEditor*>(self)->buffer_, TRUE, TRUE);
}

}  // namespace gtk
