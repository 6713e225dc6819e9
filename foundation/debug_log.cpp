#include "foundation/debug_log.h"

#include "foundation/capped_log_buffer.h"
#include "foundation/streambuf_null.h"

#include <fstream>
#include <iostream>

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

std::ofstream& fileStream() {
  static std::ofstream stream;
  return stream;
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
    std::ofstream& file = fileStream();
    if (!file.is_open()) file.open(name, std::ios::out | std::ios::trunc);
    if (file.is_open()) {
      debugLog = &file;
      debugLogKind = "ofstream";
    } else {
      openConsoleDebugStream();
      debugLogKind = "stderr";
    }
  }
}

std::string debugLogMemoryText() { return memoryBuffer().text(); }
