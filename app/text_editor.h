#pragma once
// A small modal text window with File and Edit menus: how the program shows
// what it writes as text (reports, listings, properties, structure dumps). The
// user can read it, edit it, save it elsewhere or open another text file.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "app/owned_dialog.h"

namespace gtk {

class FileChooser;
class Interface;

class TextEditor {
 public:
  // Larger files are refused: the text view would take minutes to lay them out.
  static constexpr uint64_t kMaxFileSize = uint64_t(16) << 20;

  // Builds the window without showing it. ui gives the parent window and the
  // error boxes; chooser serves Open and Save As. A null title is "Text Editor".
  TextEditor(Interface& ui, FileChooser& chooser, const char* title);
  ~TextEditor();
  TextEditor(const TextEditor&) = delete;
  TextEditor& operator=(const TextEditor&) = delete;

  // Shows the file's bytes (made valid UTF-8). The file becomes the one Save
  // writes to only when it was read. A failure shows "Cannot read file:" and
  // leaves text and file as they were.
  bool load(const std::string& path);

  // Replaces the text with a given one (made valid UTF-8), then shows the window
  // and returns once the user has closed it.
  void show(const char* text);

  // The file Save writes to (native name); empty until one was opened or saved.
  const std::string& filePath() const { return filePath_; }
  GtkWindow* window() const { return window_.window(); }
  std::string text() const;

 private:
  static void onNew(GtkMenuItem*, gpointer self);
  static void onOpen(GtkMenuItem*, gpointer self);
  static void onSave(GtkMenuItem*, gpointer self);
  static void onSaveAs(GtkMenuItem*, gpointer self);
  static void onQuit(GtkMenuItem*, gpointer self);
  static void onCut(GtkMenuItem*, gpointer self);
  static void onCopy(GtkMenuItem*, gpointer self);
  static void onPaste(GtkMenuItem*, gpointer self);
  static void onDelete(GtkMenuItem*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer loop);

  GtkWidget* buildMenus(GtkAccelGroup* accelerators);
  void setText(const std::string& bytes);
  void save();
  void saveAs();
  void write();
  GtkWindow* boxParent() const;

  Interface& ui_;
  FileChooser& chooser_;
  OwnedDialog window_;
  GtkWidget* view_;
  // Held by us too, so the text can be read after the window has gone.
  GtkTextBuffer* buffer_;
  std::string filePath_;
};

}  // namespace gtk
