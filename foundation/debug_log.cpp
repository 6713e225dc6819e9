#include "foundation/debug_log.h"

#include "foundation/capped_log_buffer.h"
#include "foundation/new_file.h"
#include "foundation/streambuf_null.h"

#include <ext/stdio_filebuf.h>

#include <iostream>
#include <memory>

namespace {

// Each target is made the first time it is chosen and lives until the process ends.
CappedLogBuffer& memoryBuffer() {
  static CappedLogBuffer buffer;
  return buffer;
}

std::ostream& memoryStream() {
  static std::ostream stream(&memoryBuffer());
  return stream;
}

std::ostream& nullStream() {
  static StreambufNull buffer;
  static std::ostream stream(&buffer);
  return stream;
}

// A stream over a file of its own: the file is made new, never opened over an
// existing one.
std::ostream& fileStream() {
  static std::ostream stream(nullptr);
  return stream;
}

std::unique_ptr<__gnu_cxx::stdio_filebuf<char>>& fileBuffer() {
  static std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
  return buffer;
}

// Opens the log file once per process; a taken name gets the next numbered one,
// and standard error says which.
bool openFileTarget(const std::string& name) {
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>>& buffer = fileBuffer();
  if (buffer) return true;
  std::string path = name;
  const int fd = createUniqueFile(path);
  if (fd < 0) return false;
  buffer.reset(new __gnu_cxx::stdio_filebuf<char>(fd, std::ios::out));
  fileStream().rdbuf(buffer.get());
  if (path != name) std::cerr << "debug log: " << path << " (" << name << " exists)" << std::endl;
  return true;
}

}  // namespace

std::ostream* debugLog = &memoryStream();
const char* debugLogKind = "ostringstream";

void openConsoleDebugStream() {
  // On Linux the console is simply the process's standard error.
  debugLog = &std::cerr;
}

void selectDebugStream(const char* target) {
  const std::string name = target ? target : "ostringstream";
  if (name == "null") {
    debugLog = &nullStream();
    debugLogKind = "null";
  } else if (name == "stderr") {
    openConsoleDebugStream();
    debugLogKind = "stderr";
  } else if (name == "ostringstream") {
    debugLog = &memoryStream();
    debugLogKind = "ostringstream";
  } else {
    if (!name.empty() && openFileTarget(name)) {
      debugLog = &fileStream();
      debugLogKind = "ofstream";
    } else {
      openConsoleDebugStream();
      debugLogKind = "stderr";
    }
  }
}

int debugLogDescriptor() {
  if (debugLog == &std::cerr) return 2;
  if (debugLog == &fileStream() && fileBuffer()) return fileBuffer()->fd();
  return -1;
}

std::string debugLogMemoryText() { return memoryBuffer().text(); }
