#pragma once
// The one diagnostic stream. Every module writes one line per event:
// its tag, e.g. "Config(149)", optionally ": " and the values, then '\n'.
#include <ostream>
#include <string>

extern std::ostream* debugLog;
// "null", "stderr", "ofstream" or "ostringstream" (the in-memory default).
extern const char* debugLogKind;

// Chooses the target once at start-up: "null" discards, "stderr" is the console,
// "ostringstream" or null keeps the log in memory, anything else is a file path
// (a new file: a taken name gets the next numbered one, named on standard error;
// a file that cannot be made falls back to the console).
void selectDebugStream(const char* target);
void openConsoleDebugStream();

// The descriptor under the log for writers that cannot use the stream (a
// signal handler): standard error, the log file, or -1 for the in-memory and
// discarding targets.
int debugLogDescriptor();

// What the in-memory log holds so far (empty for the other targets): all of it,
// or its first and last 32 MiB with a line between them saying how much was left out.
std::string debugLogMemoryText();
