#pragma once
// Start-up: where the debug log goes, the configuration beside the program,
// the user-interface language, GTK, the message catalogue, icons and stock items.
#include <string>

class Config;

// The revision the program reports, unless its configuration says otherwise.
constexpr const char* kProgramRevision = "v110714";
// The gettext domain of the program's message catalogue.
constexpr const char* kTextDomain = "quvex";

// The text after "dbg=" of the last argument that starts with it (argv[0] is
// not looked at); null when there is none.
const char* debugTargetFromArguments(int argc, char** argv);

// "<folder>/<base name of the program file without its last extension>.cfg".
std::string configurationPath(const std::string& folder, const std::string& programFile);

// The program's own file, from /proc/self/exe (argv[0] is "." or a bare name
// when started through PATH); argv[0] when that cannot be read.
std::string programFile(const char* argv0);

// Stores "Program Path" (the program file's folder), then reads the
// configuration file beside the program with "`" starting comments; a file that
// is missing or malformed is logged and what was read before the bad line
// stays. "Program Revision" gets its default unless the file set it.
void loadProgramConfiguration(Config& configuration, const std::string& programFile);

// "Locale", when set, goes into LANGUAGE and (when it names an installed
// locale) LC_ALL before GTK starts, so that GTK, the catalogue and the language
// folder all follow it.
void applyLocaleSetting(const Config& configuration);

// Everything above, then GTK, the language folder lib/locale beside the
// program, the message catalogue, window icons, the resource folder lib/ and
// the stock items. False when GTK cannot start (no display) or argc is 0.
bool initializeProgram(Config& configuration, int& argc, char**& argv);

// The folders below the program's folder.
std::string resourceFolderOf(const std::string& programFolder);
std::string languageFolderOf(const std::string& programFolder);
