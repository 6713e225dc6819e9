/*
 * Works the text editor through its menus and keys, on real files in a temporary folder. A test
 * first queues its steps in a `GuiDriver`, then calls `show` or `load` inside `run`, which carries
 * out the steps while that call waits for the user. A step returns false as long as the window it
 * needs is not there or the last action has not taken effect. What the editor holds and what is on
 * disk are compared after `run` returns.
 */
#include "app/text_editor.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "app/file_chooser.h"
#include "app/ui_interface.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tells a replaced file from a rewritten one: writing in place keeps the inode number, renaming
// another file over the name changes it. If `stat` fails the result is 0, from the zeroed struct.
ino_t inodeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

// Each test gets a new set of these. The editor is built in the test body from `ui` and `chooser`,
// so it is destroyed before them.
class TextEditorTest : public ::testing::Test {
 protected:
  gtk::Interface ui{nullptr};
  gtk::FileChooser chooser;
  TempDir folder;
};

TEST_F(TextEditorTest, ALoadedFileIsShownValidAndSavedInPlaceThroughARename) {
  const std::string path = folder.file("report.txt");
  // The literal is split because `\xffb` would be read as one hex escape. The byte 0xff is never
  // valid in UTF-8, and the editor shows it as one question mark, giving "a?b".
  std::ofstream(path, std::ios::binary) << "a\xff" "b\n";
  const ino_t before = inodeOf(path);
  gtk::TextEditor editor(ui, chooser, "Report");
  ASSERT_TRUE(editor.load(path));
  EXPECT_EQ(editor.filePath(), path);
  EXPECT_EQ(editor.text(), "a?b\n");

  GuiDriver driver;
  driver.step("Save As suggests the file's name", [&] {
    GtkWindow* window = findWindow("Report");
    return window && driver.pickMenu(window, "_File", GTK_STOCK_SAVE_AS);
  });
  driver.step("cancel it", [&] {
    GtkWindow* save = findWindow("Save File");
    if (!save) return false;
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(guitest::findField(GTK_WIDGET(save), "_Name:"))), std::string("report.txt"));
    EXPECT_EQ(gtk_window_get_transient_for(save), findWindow("Report")) << "on the editor, not behind it";
    return driver.clickIn("Save File", GTK_STOCK_CANCEL);
  });
  driver.step("Save writes without asking", [&] {
    // Waits until the cancelled chooser is gone. The editor still has its file, so Save has no
    // name to ask for.
    return !findWindow("Save File") && driver.pickMenu(findWindow("Report"), "_File", GTK_STOCK_SAVE);
  });
  // The file's text is part of the condition, so the window is not closed before the save has
  // reached the disk.
  driver.step("Escape closes", [&] { return fileText(path) == "a?b\n" && driver.pressKey(findWindow("Report"), GDK_Escape); });
  // Null keeps the loaded text; the step above finds that same text in the saved file.
  driver.run([&] { editor.show(nullptr); });
  EXPECT_EQ(findWindow("Report"), nullptr);
  // The old and the new file exist side by side until the rename, so their inode numbers must
  // differ.
  EXPECT_NE(inodeOf(path), before) << "written to a new file renamed over the old one";
}

TEST_F(TextEditorTest, AShownTextIsSavedAsFilenameTxtByDefault) {
  // The name typed or suggested in the chooser is taken relative to this folder, which keeps the
  // saved file inside the temporary one.
  chooser.setFolder(folder.path());
  // With a null title the window is called "Text Editor", the name the steps search for.
  gtk::TextEditor editor(ui, chooser, nullptr);
  GuiDriver driver;
  driver.step("menus", [&] {
    GtkWindow* window = findWindow("Text Editor");
    if (!window) return false;
    for (const char* stock : {GTK_STOCK_CUT, GTK_STOCK_COPY, GTK_STOCK_PASTE, GTK_STOCK_DELETE}) {
      EXPECT_NE(guitest::findMenuItem(window, "_Edit", stock), nullptr) << stock;
    }
    // No file was loaded, so a plain Save has to open the chooser too.
    return driver.pickMenu(window, "_File", GTK_STOCK_SAVE);
  });
  driver.step("suggested name, Open", [&] {
    GtkWindow* save = findWindow("Save File");
    if (!save) return false;
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(guitest::findField(GTK_WIDGET(save), "_Name:"))), std::string("filename.txt"));
    return driver.clickIn("Save File", GTK_STOCK_SAVE);
  });
  driver.step("close the window", [&] {
    return !findWindow("Save File") && driver.closeWindow(findWindow("Text Editor"));
  });
  // Text handed to `show` goes through the same repair as a loaded file: the stray 0xfe is saved
  // as a question mark.
  driver.run([&] { editor.show("line one\nz\xfe\n"); });
  EXPECT_EQ(editor.filePath(), folder.file("filename.txt"));
  EXPECT_EQ(fileText(folder.file("filename.txt")), "line one\nz?\n");
}

// Save As never replaces a file, even when the chooser asked and was told to: the
// text goes under the next free name, and the editor holds that one.
TEST_F(TextEditorTest, SaveAsOntoATakenNameKeepsTheFileAndWritesBesideIt) {
  const std::string taken = folder.file("taken.txt");
  std::ofstream(taken, std::ios::binary) << "an image being recovered";
  chooser.setFolder(folder.path());
  gtk::TextEditor editor(ui, chooser, nullptr);
  GuiDriver driver;
  driver.step("Save As", [&] {
    GtkWindow* window = findWindow("Text Editor");
    return window && driver.pickMenu(window, "_File", GTK_STOCK_SAVE_AS);
  });
  driver.step("the taken name", [&] {
    GtkWindow* save = findWindow("Save File");
    if (!save) return false;
    gtk_entry_set_text(GTK_ENTRY(guitest::findField(GTK_WIDGET(save), "_Name:")), "taken.txt");
    return driver.clickIn("Save File", GTK_STOCK_SAVE);
  });
  driver.step("no question to replace it", [&] {
    // The question could be a window of its own or part of the chooser, so all visible windows are
    // searched for its button.
    for (GtkWindow* window : guitest::visibleWindows()) {
      EXPECT_EQ(guitest::findByLabel(GTK_WIDGET(window), "_Replace"), nullptr) << "asked to replace a kept file";
    }
    return !findWindow("Save File");
  });
  driver.step("close the window", [&] {
    return !findWindow("Save File") && driver.closeWindow(findWindow("Text Editor"));
  });
  driver.run([&] { editor.show("new text\n"); });
  EXPECT_EQ(fileText(taken), "an image being recovered");
  // The number goes before the extension: taken.txt is in use, so the text lands in taken-1.txt,
  // and the editor's path follows it.
  EXPECT_EQ(editor.filePath(), folder.file("taken-1.txt"));
  EXPECT_EQ(fileText(folder.file("taken-1.txt")), "new text\n");
}

// Save onto a file whose folder is gone: an error box with the cause, and the
// editor keeps its text and its file.
TEST_F(TextEditorTest, AFailedSaveShowsTheErrorWithItsCause) {
  const std::string gone = folder.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  const std::string path = gone + "/report.txt";
  std::ofstream(path, std::ios::binary) << "text\n";
  gtk::TextEditor editor(ui, chooser, "Report");
  ASSERT_TRUE(editor.load(path));
  // The load has to come first, while the file exists. Then the file goes before its folder,
  // because `rmdir` refuses a folder that is not empty.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);

  GuiDriver driver;
  driver.step("Save", [&] {
    GtkWindow* window = findWindow("Report");
    return window && driver.pickMenu(window, "_File", GTK_STOCK_SAVE);
  });
  driver.step("the error", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    // The cause comes from `g_strerror` on both sides, so the comparison also holds where the
    // system's messages are translated.
    EXPECT_EQ(guitest::messageText(box), "Cannot write to file:\n" + path + "\n" + g_strerror(ENOENT));
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("Escape closes", [&] { return !findWindow("Error") && driver.pressKey(findWindow("Report"), GDK_Escape); });
  driver.run([&] { editor.show(nullptr); });
  EXPECT_EQ(editor.filePath(), path);
  EXPECT_EQ(editor.text(), "text\n");
}

TEST_F(TextEditorTest, OnlyRegularFilesUpToTheCapAreLoaded) {
  const std::string good = folder.file("good.txt");
  std::ofstream(good) << "kept";
  const std::string fifo = folder.file("pipe");
  // Opening a pipe for reading normally blocks until a writer comes, and there is none here. The
  // loader has to turn it down without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = folder.file("big.txt");
  std::ofstream(big).close();
  // `truncate` sets the length to one byte over the cap without writing that much data.
  ASSERT_EQ(truncate(big.c_str(), off_t(gtk::TextEditor::kMaxFileSize + 1)), 0);
  // This name is never created. It has markup characters and a byte that is not UTF-8, to see how
  // the error box shows such a path.
  const std::string odd = folder.file("<b>&amp;\xff");

  gtk::TextEditor editor(ui, chooser, nullptr);
  // Gives the editor a file and text of its own, which each refused load below must leave alone.
  ASSERT_TRUE(editor.load(good));
  for (const std::string& path : {folder.path(), fifo, big, odd}) {
    GuiDriver driver;
    driver.step("the error", [&] {
      if (!findWindow("Error")) return false;
      // The markup characters must appear as they are, and 0xff as U+FFFD, the bytes ef bf bd. For
      // the other paths the part after the folder is appended: "/pipe" for the pipe, nothing for
      // the folder itself.
      EXPECT_EQ(guitest::messageText(findWindow("Error")), "Cannot read file:\n" + folder.path() + (path == odd ? "/<b>&amp;\xef\xbf\xbd" : path.substr(folder.path().size())));
      return driver.clickIn("Error", GTK_STOCK_CLOSE);
    });
    // Starts as true, so the check fails if `load` never gets to return false.
    bool loaded = true;
    driver.run([&] { loaded = editor.load(path); });
    EXPECT_FALSE(loaded) << path;
    EXPECT_EQ(editor.filePath(), good) << "the file that was read stays the one Save writes";
    EXPECT_EQ(editor.text(), "kept");
  }
}

}  // namespace
