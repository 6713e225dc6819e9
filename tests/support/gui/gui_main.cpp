// The main of every GUI test program: its own X server, GTK started on it, and
// the program's resources as the program itself would have them. Without a
// display the tests fail; they never pass by skipping.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "app/stock_items.h"
#include "foundation/locale.h"
#include "foundation/resource_folder.h"
#include "support/gui/xvfb_server.h"
#include "support/scoped_resource_folder.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  guitest::XvfbServer server;
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "GUI tests: %s\n", error.c_str());
    return 1;
  }
  // A home of their own: GTK's file chooser records recently used files there.
  gchar* home = g_dir_make_tmp("quarvik-gui-home-XXXXXX", nullptr);
  if (!home) {
    std::fprintf(stderr, "GUI tests: cannot make a home folder\n");
    return 1;
  }
  setenv("HOME", home, 1);
  for (const char* folder : {"/.local/share", "/.config/gtk-2.0"}) {
    g_mkdir_with_parents((std::string(home) + folder).c_str(), 0700);
  }
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(variable);
  // The texts the tests look for are the English ones, whatever the machine's language.
  unsetenv("LANGUAGE");
  setenv("LC_ALL", "C.UTF-8", 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "GUI tests: GTK cannot open the display %s\n", std::getenv("DISPLAY"));
    return 1;
  }
  // A GTK critical is a bug of ours (a widget used after it was destroyed, a
  // wrong cast): it stops the test program where it happens.
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  const std::string lib = shippedResourceFolder();
  ResourceFolder::instance().set(lib);
  const std::string languages = lib + "/locale";
  Locale::instance().init(languages);
  bindtextdomain(kTextDomain, languages.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);
  gtk::registerStockItems();

  const int result = RUN_ALL_TESTS();
  server.stop();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  g_free(home);
  return result;
}
