/*
 * Drives the modal preferences dialog through queued steps and then compares the stored settings.
 * gtk::preferencesDialog returns only after the dialog is closed and tells whether it stored
 * anything, so each test queues its steps first and opens the dialog inside driver.run(). The
 * helpers look up the dialog and its fields anew on each call. A step that depends on an earlier
 * change returns false until the effect can be seen, such as the language showing Custom. Results
 * are read from two shared objects, Preferences::instance() and cbr::Charsets::instance(), so the
 * fixture calls resetForTests() before and after each test.
 */
#include "app/preferences_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <string>

#include "foundation/charsets.h"
#include "foundation/content_charsets.h"
#include "foundation/preferences.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr const char* kTitle = "Preferences";

// Null while no window has the title, which is how the first step of a test learns that the dialog
// is not up yet.
GtkWidget* dialog() { return GTK_WIDGET(findWindow(kTitle)); }
GtkWidget* field(const char* caption) { return guitest::findField(dialog(), caption); }
std::string textIn(const char* caption) { return gtk_entry_get_text(GTK_ENTRY(field(caption))); }

// GTK hands over a newly allocated string, or null when no entry is active. It is copied before
// g_free, and null becomes an empty string.
std::string language() {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(field("_Drive Language")));
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// The five charset entries in the presets' order.
const char* const kCharsetFields[] = {"OEM Charset", "Codepage", "ARJ Name", "MP3 ID3v1", "MP3 ID3v2"};

// The texts come in the order of kCharsetFields, so an expected list has to keep that order too.
std::vector<std::string> charsetTexts() {
  std::vector<std::string> texts;
  for (const char* caption : kCharsetFields) texts.push_back(textIn(caption));
  return texts;
}

// Both expanders open, as a user opens them to reach the charsets.
void expandAll() {
  // The loop ends at the first index for which no further expander is found.
  for (int index = 0; GtkWidget* expander = guitest::findByType(dialog(), GTK_TYPE_EXPANDER, index); ++index) {
    gtk_expander_set_expanded(GTK_EXPANDER(expander), TRUE);
  }
}

class PreferencesDialogTest : public ::testing::Test {
 protected:
  // Every test starts from the English defaults and leaves them behind.
  PreferencesDialogTest() { Preferences::resetForTests(); }
  ~PreferencesDialogTest() override { Preferences::resetForTests(); }
};

// Language and charsets drive each other: typing a charset changes the language shown, and
// choosing a language fills the charset fields. Both directions are tried before Cancel has to
// discard everything.
TEST_F(PreferencesDialogTest, PresetsFollowTheCharsetsAndCancelKeepsEverySetting) {
  GuiDriver driver;
  driver.step("preferences", [&] {
    if (!dialog()) return false;
    EXPECT_EQ(language(), "English");
    EXPECT_EQ(charsetTexts(), (std::vector<std::string>{"CP437", "437", "CP437", "CP437", "ISO8859-1"}));
    GtkWidget* stackTrace = guitest::findByLabel(dialog(), "_Stack trace at exception (terminate)");
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stackTrace)));
    driver.act(expandAll);
    return true;
  });
  driver.step("another OEM charset", [&] {
    // An entry inside a closed expander is not mapped, so the step waits for the expander to open
    // before it types.
    return gtk_widget_is_drawable(field("OEM Charset")) && driver.replaceText(field("OEM Charset"), "CP850");
  });
  driver.step("custom", [&] {
    // With CP850 in the first field the five texts match no preset, so the language turns to
    // Custom by itself. Putting CP437 back makes all five equal the English row again.
    if (language() != "Custom") return false;
    return driver.replaceText(field("OEM Charset"), "CP437");
  });
  driver.step("the old text back selects English", [&] {
    if (language() != "English") return false;
    // Entry 3 is Russian, as the next step confirms by its name; entry 5, chosen there, is Custom.
    driver.act([] { gtk_combo_box_set_active(GTK_COMBO_BOX(field("_Drive Language")), 3); });
    return true;
  });
  driver.step("Russian fills the five", [&] {
    if (language() != "Russian") return false;
    EXPECT_EQ(charsetTexts(), (std::vector<std::string>{"CP866", "866", "CP866", "CP1251", "CP1251"}));
    driver.act([] { gtk_combo_box_set_active(GTK_COMBO_BOX(field("_Drive Language")), 5); });
    return true;
  });
  driver.step("Custom keeps them", [&] {
    if (language() != "Custom") return false;
    EXPECT_EQ(charsetTexts(), (std::vector<std::string>{"CP866", "866", "CP866", "CP1251", "CP1251"}));
    return driver.clickIn(kTitle, GTK_STOCK_CANCEL);
  });
  // Starts as the opposite of the expected value, so the false must come from the dialog.
  bool stored = true;
  driver.run([&] { stored = gtk::preferencesDialog(nullptr, Preferences::instance()); });
  EXPECT_FALSE(stored);
  EXPECT_EQ(Preferences::instance().oemCharset(), "CP437");
  EXPECT_EQ(Preferences::instance().destinationCodepage(), "437");
  EXPECT_EQ(cbr::Charsets::instance().id3v1(), "CP437");
}

TEST_F(PreferencesDialogTest, OkStoresIntoTheSettingsAndTheCharsetsTakeEffect) {
  TempDir temporary;
  GuiDriver driver;
  driver.step("preferences", [&] {
    if (!dialog()) return false;
    driver.act(expandAll);
    return true;
  });
  driver.step("stack trace on", [&] {
    return driver.click(guitest::findByLabel(dialog(), "_Stack trace at exception (terminate)"));
  });
  // A click toggles, so this relies on the filter being on by default; otherwise the check after
  // OK would find it on.
  driver.step("filter off", [&] {
    return driver.click(guitest::findByLabel(dialog(), "_Filter Invalid File Systems"));
  });
  driver.step("block mode, Japanese", [&] {
    driver.act([] {
      gtk_combo_box_set_active(GTK_COMBO_BOX(field("_Read Error Processing Mode")), 1);
      gtk_combo_box_set_active(GTK_COMBO_BOX(field("_Drive Language")), 2);
    });
    return true;
  });
  driver.step("temporary folder", [&] {
    return language() == "Japanese" && driver.replaceText(field("_Temporary Directory"), temporary.path());
  });
  driver.step("no splitting", [&] {
    return gtk_widget_is_drawable(field("File Size Limit")) && driver.replaceText(field("File Size Limit"), "0");
  });
  driver.step("preferences-dialog", [&] {
    // Enter in a field answers OK.
    return driver.pressKey(GTK_WINDOW(dialog()), GDK_Return);
  });
  bool stored = false;
  driver.run([&] { stored = gtk::preferencesDialog(nullptr, Preferences::instance()); });
  // The checks below compare stored values, so they mean nothing if the dialog stored none.
  ASSERT_TRUE(stored);
  const Preferences& settings = Preferences::instance();
  EXPECT_TRUE(settings.stackTraceAtException());
  EXPECT_FALSE(settings.filterInvalidFileSystems());
  EXPECT_EQ(settings.readErrorMode(), 1);
  EXPECT_EQ(settings.temporaryDirectory(), temporary.path());
  EXPECT_EQ(settings.fileSizeLimit(), 0u);
  // One language choice sets several forms: CP932 as a charset name, 932 as a bare codepage
  // number, and EUC_JP for ID3v2, which differs from ID3v1.
  EXPECT_EQ(settings.oemCharset(), "CP932");
  EXPECT_EQ(settings.destinationCodepage(), "932");
  // The names on the source and on the destination follow at once.
  EXPECT_EQ(shortNameCodePage(), "CP932");
  EXPECT_EQ(getFileNameCharset(), "CP932");
  EXPECT_EQ(cbr::Charsets::instance().arjName(), "CP932");
  EXPECT_EQ(cbr::Charsets::instance().id3v1(), "CP932");
  EXPECT_EQ(cbr::Charsets::instance().id3v2(), "EUC_JP");
  // "日本" in EUC-JP, as an ID3v2 text would hold it.
  EXPECT_EQ(convertToUtf8("\xC6\xFC\xCB\xDC", 4, cbr::Charsets::instance().id3v2().c_str()),
            "\xE6\x97\xA5\xE6\x9C\xAC");
}

// A folder even root cannot make anything in: read-only for its owner and,
// for root, immutable. False when the file system cannot do that.
bool makeUnwritable(const std::string& path) {
  if (mkdir(path.c_str(), 0500) != 0) return false;
  // The missing write bit already stops an ordinary user. Root is not held by permission bits and
  // needs the flag set below.
  if (geteuid() != 0) return true;
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  // The flags are read first so that the other bits survive the write, and the comma operator adds
  // the immutable bit between the two calls. The chain stops at the first failure, so flags that
  // could not be read are never written back.
  const bool done = folder >= 0 && ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= FS_IMMUTABLE_FL, ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0);
  if (folder >= 0) close(folder);
  return done;
}

// The immutable flag has to go first: while it is set, chmod fails as well and the folder cannot
// be deleted.
void makeWritable(const std::string& path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  if (folder >= 0 && ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(folder, FS_IOC_SETFLAGS, &flags);
  }
  if (folder >= 0) close(folder);
  chmod(path.c_str(), 0700);
}

TEST_F(PreferencesDialogTest, AnUnusableCharsetOrTemporaryFolderIsNamedAndTheDialogStays) {
  TempDir folder;
  std::ofstream(folder.file("plain")) << "x";
  const std::string locked = folder.file("locked");
  ASSERT_TRUE(makeUnwritable(locked)) << "the file system cannot make a folder unwritable";
  struct Case {
    const char* field;
    std::string typed;
    std::string message;
  };
  // A codepage is typed as a bare number and gets its prefix before the converter is looked for,
  // so 12345 is reported as CP12345. The locked folder gives EPERM for root, who meets the
  // immutable flag, and EACCES for others, who meet the mode.
  const Case cases[] = {
      {"OEM Charset", "NO-SUCH-CHARSET",
       "OEM Charset: there is no converter for the charset \"NO-SUCH-CHARSET\" (Invalid argument)."},
      {"Codepage", "12345", "Codepage: there is no converter for the charset \"CP12345\" (Invalid argument)."},
      {"MP3 ID3v2", "", "MP3 ID3v2: there is no converter for the charset \"\" (Invalid argument)."},
      {"_Temporary Directory", folder.file("missing"),
       "The temporary directory \"" + folder.file("missing") + "\" cannot be used: No such file or directory"},
      {"_Temporary Directory", folder.file("plain"),
       "The temporary directory \"" + folder.file("plain") + "\" cannot be used: Not a directory"},
      {"_Temporary Directory", locked,
       "The temporary directory \"" + locked + "\" cannot be used: " +
           g_strerror(geteuid() == 0 ? EPERM : EACCES)},
  };
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step("preferences", [&] {
      if (!dialog()) return false;
      // Setting the text, unlike typing it, needs no visible field, so the expanders are left
      // alone here and the last step can check that the refusal opens them.
      driver.act([&] { gtk_entry_set_text(GTK_ENTRY(field(c.field)), c.typed.c_str()); });
      return true;
    });
    driver.step("OK", [&] { return driver.clickIn(kTitle, GTK_STOCK_OK); });
    driver.step("preferences-refused", [&] {
      GtkWindow* box = findWindow("Error");
      if (!box) return false;
      EXPECT_EQ(guitest::messageText(box), c.message);
      return driver.clickIn("Error", GTK_STOCK_CLOSE);
    });
    driver.step("the dialog stays, the field in focus and in sight", [&] {
      // A field in a closed expander is opened to be seen.
      if (findWindow("Error") || !dialog() || !gtk_widget_is_drawable(field(c.field))) return false;
      EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog())), field(c.field)) << c.field;
      // The refused OK left the dialog running, so this Cancel is what ends the call and makes it
      // return false.
      return driver.clickIn(kTitle, GTK_STOCK_CANCEL);
    });
    bool stored = true;
    driver.run([&] { stored = gtk::preferencesDialog(nullptr, Preferences::instance()); });
    EXPECT_FALSE(stored) << c.typed;
  }
  // A failed EXPECT above does not leave the test, so the folder still becomes removable here.
  makeWritable(locked);
  EXPECT_EQ(Preferences::instance().oemCharset(), "CP437");
  EXPECT_EQ(Preferences::instance().destinationCodepage(), "437");
  EXPECT_EQ(cbr::Charsets::instance().id3v2(), "ISO8859-1");
}

}  // namespace
