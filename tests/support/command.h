#pragma once
// Runs outside tools from tests, so expected values come from programs we did not write.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <string>

// What the shell command printed on standard output.
inline std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, count);
  pclose(pipe);
  return output;
}

// The exit status of the shell command (-1 when it could not run).
inline int commandStatus(const std::string& command) {
  const int status = std::system(command.c_str());
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

inline std::string shellQuote(const std::string& text) {
  gchar* quoted = g_shell_quote(text.c_str());
  std::string result = quoted;
  g_free(quoted);
  return result;
}

// The digest md5sum prints for the file, or empty.
inline std::string md5sumOf(const std::string& path) {
  const std::string line = commandOutput("md5sum " + shellQuote(path));
  return line.size() >= 32 ? line.substr(0, 32) : std::string();
}

struct CommandResult {
  int status = -1;     // exit status, or -1 when the command did not exit normally
  std::string output;  // standard output
};

// Runs a command through /bin/sh; standard error goes to the test's own.
inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t count; (count = fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, count);
    const int status = pclose(pipe);
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

// Runs a command and fails the current test when it does not exit with 0.
inline std::string runChecked(const std::string& command) {
  const CommandResult result = runCommand(command);
  EXPECT_EQ(result.status, 0) << command;
  return result.output;
}

// Whether the shell finds the program.
inline bool haveTool(const std::string& name) {
  return runCommand("command -v " + shellQuote(name) + " >/dev/null 2>&1").status == 0;
}
