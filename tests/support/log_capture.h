#pragma once
// Sends the debug log into a string for the life of the object.
#include "foundation/debug_log.h"

#include <sstream>
#include <string>

class LogCapture {
 public:
  LogCapture() : saved_(debugLog) { debugLog = &stream_; }
  ~LogCapture() { debugLog = saved_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return stream_.str(); }

 private:
  std::ostream* saved_;
  std::ostringstream stream_;
};
