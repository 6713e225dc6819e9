#include "wizard/raw_data_commands.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/description.h"
#include "devices/description_list.h"
#include "devices/drives_vfs.h"
#include "support/bytes_reader.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"
#include "wizard/drive_selector.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string md5(const std::string& path) {
  const std::string bytes = readFile(path);
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = sum;
  g_free(sum);
  return text;
}

int entriesIn(const std::string& folder) {
  int count = 0;
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (g_dir_read_name(dir)) ++count;
    g_dir_close(dir);
  }
  return count;
}

// The image files of a folder in a selector, as the machine's lister shows them.
// They are named ".txt": GTK 2 leaks a few bytes whenever its file chooser draws
// the icon of a binary file type, which the sanitizer build would report.
class RawData : public ::testing::Test {
 protected:
  RawData() : lister_(DrivesVFS::create(nullptr)), selector_(&list_, lister_.get()) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Selector");
    gtk_window_set_default_size(GTK_WINDOW(window_), 500, 300);
    gtk_container_add(GTK_CONTAINER(window_), selector_.createWidget(GTK_WINDOW(window_), false));
    gtk_widget_show_all(window_);
    // A fresh file chooser opens in the working folder: the test's own, so that it
    // does not list (and draw icons for) the build folder.
    gchar* here = g_get_current_dir();
    workingFolder_ = here;
    g_free(here);
    EXPECT_EQ(g_chdir(folder_.path().c_str()), 0);
  }
  ~RawData() override {
    gtk_widget_destroy(window_);
    EXPECT_EQ(g_chdir(workingFolder_.c_str()), 0);
  }

  void select(const char* name) {
    list_.items() = {DescriptionBuilder().add("type", "directory").add("id", folder_.path()).add("name", "f").text()};
    selector_.fill(list_);
    selector_.selectPath(folder_.path() + "|" + folder_.file(name));
    ASSERT_EQ(selector_.getSelectedPath(), folder_.path() + "|" + folder_.file(name));
  }

  // The offset and size dialog: sets the fields and presses OK.
  void range(GuiDriver& driver, const char* title, double offset, double size) {
    driver.step(std::string("range in ") + title, [&driver, title, offset, size] {
      GtkWindow* dialog = findWindow(title);
      GtkWidget* offsetField = dialog ? guitest::findField(GTK_WIDGET(dialog), "O_ffset") : nullptr;
      if (!offsetField) return false;
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(offsetField), offset);
      if (size > 0) gtk_spin_button_set_value(GTK_SPIN_BUTTON(guitest::findField(GTK_WIDGET(dialog), "_Size")), size);
      return driver.clickIn(title, GTK_STOCK_OK);
    });
  }

  // The file chooser: picks the path and presses the button.
  void choose(GuiDriver& driver, const char* title, const std::string& path, const char* button) {
    const bool saving = std::string(button) == GTK_STOCK_SAVE;
    driver.step("choose " + path, [title, path, saving] {
      GtkWindow* window = findWindow(title);
      if (!window || !GTK_IS_FILE_CHOOSER(window)) return false;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
      if (saving) {
        gchar* folder = g_path_get_dirname(path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        g_free(folder);
        gchar* name = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(name);
      } else {
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
      return true;
    });
    driver.step("press " + std::string(button), [&driver, title, path, button] {
      GtkWindow* window = findWindow(title);
      if (!window || !GTK_IS_FILE_CHOOSER(window)) return false;
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(window));
      const bool ready = chosen && path == chosen;
      g_free(chosen);
      return ready && driver.clickIn(title, button);
    });
  }

  // A box with that title that says `words`; closes it.
  static void expectBox(GuiDriver& driver, const char* title, const std::string& words) {
    driver.step(std::string(title) + ": " + words, [&driver, title, words] {
      GtkWindow* box = findWindow(title);
      if (!box) return false;
      EXPECT_EQ(findWindow("Warning"), nullptr) << "no warning before a refusal";
      const std::string text = guitest::messageText(box);
      EXPECT_NE(text.find(words), std::string::npos) << text;
      return driver.clickIn(title, GTK_STOCK_CLOSE);
    });
  }

  TempDir folder_{"quarvik-raw"};
  std::unique_ptr<DrivesVFS> lister_;
  DescriptionList list_;
  DriveSelector selector_;
  GtkWidget* window_;
  std::string workingFolder_;
};

TEST_F(RawData, SaveCopiesARangeOfTheSourceIntoANewFile) {
  const std::string source = pattern(100000);
  writeFile(folder_.file("src.txt"), source);
  const std::string before = md5(folder_.file("src.txt"));
  select("src.txt");
  GuiDriver driver;
  range(driver, "Save Raw Data", 1000, 70000);
  choose(driver, "Save Raw Data", folder_.file("out.txt"), GTK_STOCK_SAVE);
  expectBox(driver, "Information", "Complete");
  driver.run([&] { saveRawData(selector_); });
  EXPECT_TRUE(readFile(folder_.file("out.txt")) == source.substr(1000, 70000));
  EXPECT_EQ(md5(folder_.file("src.txt")), before);
}

// The source image chosen as the file to save into is refused before anything is
// made or emptied.
TEST_F(RawData, SaveOntoTheSourceImageIsRefusedAndLeavesItWhole) {
  writeFile(folder_.file("src.txt"), pattern(40000));
  const std::string before = md5(folder_.file("src.txt"));
  select("src.txt");
  GuiDriver driver;
  range(driver, "Save Raw Data", 0, 0);
  choose(driver, "Save Raw Data", folder_.file("src.txt"), GTK_STOCK_SAVE);
  expectBox(driver, "Error", "is on the source drive");
  driver.run([&] { saveRawData(selector_); });
  EXPECT_EQ(md5(folder_.file("src.txt")), before);
  EXPECT_EQ(entriesIn(folder_.path()), 1) << "no numbered file was made either";
}

TEST_F(RawData, RestoreWritesAFileOntoARangeOfTheTarget) {
  const std::string data = pattern(3000);
  writeFile(folder_.file("in.txt"), data);
  writeFile(folder_.file("target.txt"), std::string(10000, 'T'));
  select("target.txt");
  GuiDriver driver;
  choose(driver, "Restore Raw Data", folder_.file("in.txt"), GTK_STOCK_OPEN);
  range(driver, "Restore Raw Data", 1000, 0);
  driver.step("warning", [&] {
    GtkWindow* box = findWindow("Warning");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find("Data on this drive will be lost!"), std::string::npos);
    return driver.clickIn("Warning", GTK_STOCK_YES);
  });
  expectBox(driver, "Information", "Complete");
  driver.run([&] { restoreRawData(selector_); });
  EXPECT_TRUE(readFile(folder_.file("target.txt")) == std::string(1000, 'T') + data + std::string(6000, 'T'));
}

// Reading a file while writing it a little further on would copy the copy: the
// command refuses before it warns, and the file stays as it was.
TEST_F(RawData, RestoreOfAFileOntoAnOverlappingRangeOfItselfIsRefused) {
  writeFile(folder_.file("target.txt"), pattern(10000));
  const std::string before = md5(folder_.file("target.txt"));
  select("target.txt");
  GuiDriver driver;
  choose(driver, "Restore Raw Data", folder_.file("target.txt"), GTK_STOCK_OPEN);
  range(driver, "Restore Raw Data", 500, 1000);
  expectBox(driver, "Error", "the same file");
  driver.run([&] { restoreRawData(selector_); });
  EXPECT_EQ(md5(folder_.file("target.txt")), before);
}

// Keeps what it is given; its flush fails as a full disk's would.
class MemoryWriter : public dt::Writer {
 public:
  bool write(uint64_t offset, const void* data, uint64_t length) override {
    if (bytes.size() < offset + length) bytes.resize(offset + length);
    std::memcpy(bytes.data() + offset, data, length);
    return true;
  }
  bool flush() override {
    if (!flushFails) return true;
    errno = ENOSPC;
    return false;
  }
  std::vector<uint8_t> bytes;
  bool flushFails = false;
};

// "Complete" only when every byte reached the disk; otherwise the box tells what
// was lost, and why.
TEST(CopyRangeWithProgress, CompleteOnlyWhenEverythingWasWrittenAndFlushed) {
  struct Case {
    bool flushFails;
    uint64_t size;  // past the reader's 5000 bytes: its last sector cannot be read
    const char* box;
    const char* words;
  };
  const Case cases[] = {
      {false, 5000, "Information", "Complete"},
      {true, 5000, "Error", "could not be flushed to the disk"},
      {false, 5120, "Error", "512 bytes could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    BytesReader reader(std::vector<uint8_t>(5000, 0x5a));
    MemoryWriter writer;
    writer.flushFails = c.flushFails;
    GuiDriver driver;
    if (c.size > 5000) {
      driver.step("go on after the failed read", [&] { return driver.clickIn("Question", GTK_STOCK_YES); });
    }
    driver.step(c.words, [&] {
      GtkWindow* box = findWindow(c.box);
      if (!box) return false;
      const std::string text = guitest::messageText(box);
      EXPECT_NE(text.find(c.words), std::string::npos) << text;
      if (std::string(c.box) != "Information") {
        EXPECT_EQ(text.find("Complete"), std::string::npos) << text;
      }
      return driver.clickIn(c.box, GTK_STOCK_CLOSE);
    });
    bool processed = false;
    driver.run([&] { processed = copyRangeWithProgress(nullptr, "Copy", c.size, reader, 0, writer, 0); });
    EXPECT_TRUE(processed);
    EXPECT_EQ(writer.bytes.size(), c.size);
  }
}

}  // namespace
