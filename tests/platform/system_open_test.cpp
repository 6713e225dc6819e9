#include "platform/system_open.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// A desktop of our own: two stand-in programs, one that takes URIs (for HTML
// pages) and one that takes only file names (for text files). Each writes what
// it was given into a file, so nothing real is started.
class FakeDesktop {
 public:
  FakeDesktop()
      : folder_("quarvik desktop"),
        dataHome_("XDG_DATA_HOME", folder_.file("data").c_str()),
        configHome_("XDG_CONFIG_HOME", folder_.file("config").c_str()),
        dataDirs_("XDG_DATA_DIRS", "/usr/share") {
    std::filesystem::create_directories(folder_.file("data/applications"));
    std::filesystem::create_directories(folder_.file("config"));
    writeProgram("takes-uris", "text/html", "%u");
    writeProgram("takes-files", "text/plain", "%f");
    std::ofstream(folder_.file("config/mimeapps.list"))
        << "[Default Applications]\ntext/html=takes-uris.desktop\ntext/plain=takes-files.desktop\n";
  }

  std::string file(const std::string& name) const { return folder_.file(name); }

  // What the program was given, once it has run (bounded wait: it runs apart from us).
  std::string received(const std::string& program) const {
    const std::string path = folder_.file(program + ".received");
    for (int i = 0; i < 500 && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++i) g_usleep(20000);
    std::string text;
    std::getline(std::ifstream(path), text);
    return text;
  }

 private:
  void writeProgram(const std::string& name, const char* type, const char* argument) {
    const std::string script = folder_.file(name);
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" << script << ".part\" && mv \"" << script
                          << ".part\" \"" << script << ".received\"\n";
    chmod(script.c_str(), 0755);
    // Exec quotes the path: the folder's name holds a blank.
    std::ofstream(folder_.file("data/applications/" + name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\"" << script << "\" " << argument
        << "\nMimeType=" << type << ";\n";
  }

  TempDir folder_;
  ScopedEnv dataHome_;
  ScopedEnv configHome_;
  ScopedEnv dataDirs_;
};

TEST(SystemOpen, AnAnchorReachesAProgramThatTakesUrisAndIsDroppedForOneThatTakesFiles) {
  FakeDesktop desktop;
  const std::string page = desktop.file("help page.html");
  const std::string text = desktop.file("help page.txt");
  std::ofstream(page) << "<html><body><h1 id='tree'>Tree</h1></body></html>";
  std::ofstream(text) << "plain";

  std::string error;
  ASSERT_TRUE(platform::openWithDefaultProgram(page, "tree", error)) << error;
  gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
  EXPECT_EQ(desktop.received("takes-uris"), std::string(uri) + "#tree");
  g_free(uri);

  ASSERT_TRUE(platform::openWithDefaultProgram(text, "tree", error)) << error;
  EXPECT_EQ(desktop.received("takes-files"), text);
}

}  // namespace
