/*
 * Prepares the configuration, the language and GTK before the program shows its first window.
 * initializeProgram finds the program's own file and derives the configuration path and the
 * language and resource folders from it. The order matters: the locale variables must be set
 * before GTK starts and reads them, and the stock items need the message catalogue and the
 * resource folder in place.
 */
#include "app/startup.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "app/stock_items.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/file_system.h"
#include "foundation/locale.h"
#include "foundation/resource_folder.h"

namespace {

constexpr const char* kDebugPrefix = "dbg=";
constexpr char kCommentChar = '`';

}  // namespace

// The result points into argv and is not a copy. "dbg=a dbg=b" gives "b", and a bare "dbg=" gives
// an empty string, not null.
const char* debugTargetFromArguments(int argc, char** argv) {
  const char* target = nullptr;
  const size_t prefixLength = std::strlen(kDebugPrefix);
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strncmp(argv[i], kDebugPrefix, prefixLength) == 0) target = argv[i] + prefixLength;
  }
  return target;
}

std::string configurationPath(const std::string& folder, const std::string& programFile) {
  std::string name = pathBaseName(programFile.c_str());
  const std::string::size_type dot = name.rfind('.');
  // Only the last extension goes: "tool.bin.x86" becomes "tool.bin.cfg", and "tool" becomes
  // "tool.cfg".
  if (dot != std::string::npos) name.erase(dot);
  return buildFileName(folder.c_str(), (name + ".cfg").c_str());
}

std::string programFile(const char* argv0) {
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program) return argv0 ? argv0 : "";
  std::string result(program);
  g_free(program);
  return result;
}

std::string resourceFolderOf(const std::string& programFolder) { return buildFileName(programFolder.c_str(), "lib"); }

std::string languageFolderOf(const std::string& programFolder) {
  return buildFileName(resourceFolderOf(programFolder).c_str(), "locale");
}

void loadProgramConfiguration(Config& configuration, const std::string& programFile) {
  const std::string folder = pathDirName(programFile.c_str());
  // Stored first, so that a "Program Path" line in the file is refused as a repeat.
  configuration.set("Program Path", folder, true);
  const std::string path = configurationPath(folder, programFile);
  if (!loadConfig(configuration, path.c_str(), kCommentChar)) *debugLog << "Startup(59): " << path << '\n';
  // Set only after the file has been read: a repeated name is refused, so a revision given in the
  // file stands.
  configuration.set("Program Revision", kProgramRevision, true);
}

void applyLocaleSetting(const Config& configuration) {
  std::string locale;
  if (!configuration.get("Locale", locale)) return;
  // LANGUAGE outranks LC_ALL for gettext, so both must name the language.
  setenv("LANGUAGE", locale.c_str(), 1);
  if (setlocale(LC_ALL, locale.c_str())) {
    setenv("LC_ALL", locale.c_str(), 1);
    return;
  }
  // A bare language code ("de") is rarely an installed locale. The catalogue
  // still follows LANGUAGE, unless the locale is plain C, which makes gettext
  // ignore LANGUAGE: C.UTF-8 is always there and does not.
  *debugLog << "Startup(71): locale not installed: " << locale << '\n';
  // The user's environment now picks the locale. With "de" not installed and LANG=en_US.UTF-8,
  // formats stay American while messages are looked up in German.
  const char* current = setlocale(LC_ALL, "");
  if (!current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0) {
    // This takes effect when GTK, as it starts, sets the locale from the environment again.
    setenv("LC_ALL", "C.UTF-8", 1);
  }
}

bool initializeProgram(Config& configuration, int& argc, char**& argv) {
  if (argc < 1) {
    *debugLog << "Startup(78): no program name" << '\n';
    return false;
  }
  const std::string program = programFile(argv[0]);
  loadProgramConfiguration(configuration, program);
  applyLocaleSetting(configuration);

  // GTK takes the options it knows out of argc and argv, which is why both come in by reference.
  if (!gtk_init_check(&argc, &argv)) {
    *debugLog << "Startup(86): GTK cannot start (is there a display?)" << '\n';
    return false;
  }
  const std::string folder = pathDirName(program.c_str());
  const std::string languageFolder = languageFolderOf(folder);
  Locale::instance().init(languageFolder);
  bindtextdomain(kTextDomain, languageFolder.c_str());
  // GTK accepts only UTF-8 text; without this, gettext would convert messages to the character set
  // of the locale.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);

  gtk::setDefaultWindowIcons(configuration);
  ResourceFolder::instance().set(resourceFolderOf(folder));
  gtk::registerStockItems();
  return true;
}
