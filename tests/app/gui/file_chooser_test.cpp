/*
 * Drives the save and open dialogs of gtk::FileChooser with scripted user steps and checks the
 * accepted path, the remembered folder, the buttons and the validation hook. Each test queues its
 * steps on a GuiDriver first and then starts the blocking dialog call inside run, so the steps act
 * while the dialog is up. A step that returns false is tried again, which is how a step waits for
 * its window. Dialogs are found by title; with a null title the chooser shows "Save File" or "Open
 * File".
 */
#include "app/file_chooser.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

GtkFileChooser* chooserWindow(const char* title) {
  GtkWindow* window = findWindow(title);
  return window ? GTK_FILE_CHOOSER(window) : nullptr;
}

GtkWidget* nameEntry(const char* title) {
  GtkWindow* window = findWindow(title);
  return window ? guitest::findField(GTK_WIDGET(window), "_Name:") : nullptr;
}

// The dialog must be open, so callers look for it first. GTK hands over an allocated string, or
// null without a current folder, which becomes an empty result.
std::string currentFolder(const char* title) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooserWindow(title));
  std::string result = folder ? folder : "";
  g_free(folder);
  return result;
}

// Types the name into the save dialog and presses Save.
void saveAs(GuiDriver& driver, const std::string& name) {
  // The name is captured by value because the step runs later, inside run, when the caller's
  // temporary string is gone.
  driver.step("type " + name, [&driver, name] {
    GtkWidget* entry = nameEntry("Save File");
    return entry && driver.replaceText(entry, name);
  });
  driver.step("Save", [&driver] { return driver.clickIn("Save File", GTK_STOCK_SAVE); });
}

TEST(FileChooser, AnAcceptedFileGivesTheFolderTheNextDialogStartsIn) {
  TempDir folder;
  g_mkdir(folder.file("sub").c_str(), 0755);
  gtk::FileChooser chooser;
  chooser.setFolder(folder.path());

  GuiDriver driver;
  // The folder goes into the return value, not an expectation, so the step is repeated until the
  // dialog reports it.
  driver.step("the suggested name", [&] {
    GtkWidget* entry = nameEntry("Save File");
    if (!entry) return false;
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), std::string("report.txt"));
    return currentFolder("Save File") == folder.path();
  });
  saveAs(driver, "sub/one.txt");
  bool accepted = false;
  driver.run([&] { accepted = chooser.saveFile(nullptr, "report.txt", nullptr, false); });
  ASSERT_TRUE(accepted);
  // The typed name is relative to the dialog's folder: "sub/one.txt" becomes a path below the
  // temporary folder, and its directory becomes the new folder.
  EXPECT_EQ(chooser.fileName(), folder.file("sub/one.txt"));
  EXPECT_EQ(chooser.folder(), folder.file("sub"));

  GuiDriver next;
  next.step("opens in that folder", [&] { return chooserWindow("Open File") && currentFolder("Open File") == folder.file("sub"); });
  next.step("Cancel", [&] { return next.clickIn("Open File", GTK_STOCK_CANCEL); });
  next.run([&] { accepted = chooser.openFile(nullptr, nullptr); });
  EXPECT_FALSE(accepted);
  EXPECT_EQ(chooser.fileName(), folder.file("sub/one.txt")) << "a cancelled dialog changes nothing";
  EXPECT_EQ(chooser.folder(), folder.file("sub"));
}

// The buttons below a dialog's file chooser, by stock name, sorted.
std::vector<std::string> dialogButtons(const char* title) {
  std::vector<std::string> stocks;
  GtkWindow* window = findWindow(title);
  if (!window) return stocks;
  // Only the dialog's action area is searched, which leaves out buttons inside the file chooser
  // itself.
  for (GtkWidget* widget : guitest::allWidgets(gtk_dialog_get_action_area(GTK_DIALOG(window)))) {
    // A stock button's label is its stock id, so the result does not depend on the language.
    if (!GTK_IS_BUTTON(widget) || !gtk_button_get_use_stock(GTK_BUTTON(widget))) continue;
    stocks.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
  }
  std::sort(stocks.begin(), stocks.end());
  return stocks;
}

TEST(FileChooser, ASaveDialogConfirmsWithSaveAnOpenDialogWithOpen) {
  TempDir folder;
  gtk::FileChooser chooser;
  chooser.setFolder(folder.path());
  std::vector<std::string> saveButtons, openButtons;
  GuiDriver driver;
  driver.step("the save dialog's buttons", [&] {
    // Assigned, not appended, so a repeated step does not collect the buttons twice.
    saveButtons = dialogButtons("Save File");
    return !saveButtons.empty() && driver.clickIn("Save File", GTK_STOCK_CANCEL);
  });
  driver.run([&] { chooser.saveFile(nullptr, "report.txt", nullptr, true); });
  GuiDriver next;
  next.step("the open dialog's buttons", [&] {
    openButtons = dialogButtons("Open File");
    return !openButtons.empty() && next.clickIn("Open File", GTK_STOCK_CANCEL);
  });
  next.run([&] { chooser.openFile(nullptr, nullptr); });
  EXPECT_EQ(saveButtons, (std::vector<std::string>{GTK_STOCK_CANCEL, GTK_STOCK_SAVE}));
  EXPECT_EQ(openButtons, (std::vector<std::string>{GTK_STOCK_CANCEL, GTK_STOCK_OPEN}));
}

// Refuses two names and accepts the third. The path is stored before the count is compared, so
// sizes 1 and 2 give false and size 3 gives true.
class RefusingTwice : public gtk::FileChooser {
 public:
  bool validate(GtkWindow* dialog, const std::string& path) override {
    EXPECT_EQ(dialog, findWindow("Save Listing"));
    paths.push_back(path);
    return paths.size() > 2;
  }
  std::vector<std::string> paths;
};

TEST(FileChooser, ARefusedNameKeepsTheDialogOpen) {
  TempDir folder;
  RefusingTwice chooser;
  chooser.setFolder(folder.path());
  GuiDriver driver;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each click waits until the earlier refusals are recorded. The attempt is copied because the
    // steps run after the loop has ended.
    driver.step("Save " + std::to_string(attempt + 1), [&, attempt] {
      return chooser.paths.size() == size_t(attempt) && driver.clickIn("Save Listing", GTK_STOCK_SAVE);
    });
  }
  bool accepted = false;
  driver.run([&] { accepted = chooser.saveFile(nullptr, "list.txt", "Save Listing", false); });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(chooser.paths.size(), 3u);
  EXPECT_EQ(chooser.fileName(), folder.file("list.txt"));
}

TEST(FileChooser, WithoutConfirmationAnExistingFileIsTakenAtOnce) {
  TempDir folder;
  std::ofstream(folder.file("old.txt")) << "x";
  gtk::FileChooser chooser;
  chooser.setFolder(folder.path());
  GuiDriver driver;
  // No step answers an overwrite question, so the dialog has to close on Save alone.
  saveAs(driver, "old.txt");
  bool accepted = false;
  driver.run([&] { accepted = chooser.saveFile(nullptr, "new.txt", nullptr, false); });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(chooser.fileName(), folder.file("old.txt"));
}

TEST(FileChooser, KeepsANameThatIsNoUtf8AsTheFileSystemHasIt) {
  TempDir folder;
  // Neither byte fits UTF-8 here: 0xe9 would need continuation bytes after it, and 0xff never
  // occurs.
  const std::string native = folder.file("caf\xe9-\xff.txt");
  std::ofstream(native) << "latin-1 name";
  gtk::FileChooser chooser;
  chooser.setFolder(folder.path());
  GuiDriver driver;
  driver.step("select the file", [&] {
    GtkFileChooser* dialog = chooserWindow("Open File");
    if (!dialog) return false;
    // Set through the call that takes file system bytes, since an entry holds UTF-8 text only.
    gtk_file_chooser_set_filename(dialog, native.c_str());
    return true;
  });
  driver.step("Open", [&] {
    gchar* selected = gtk_file_chooser_get_filename(chooserWindow("Open File"));
    // Open is pressed only once the chooser reports the selection byte for byte.
    const bool ready = selected && native == selected;
    g_free(selected);
    return ready && driver.clickIn("Open File", GTK_STOCK_OPEN);
  });
  bool accepted = false;
  driver.run([&] { accepted = chooser.openFile(nullptr, nullptr); });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(chooser.fileName(), native);
  EXPECT_EQ(chooser.folder(), folder.path());
}

}  // namespace
