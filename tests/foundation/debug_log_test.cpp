#include "foundation/debug_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

// Restores the process-wide log after a test has chosen another target.
class DebugLogTarget : public ::testing::Test {
 protected:
  void TearDown() override { selectDebugStream(nullptr); }
};

TEST_F(DebugLogTarget, NoTargetKeepsTheLogInMemory) {
  selectDebugStream(nullptr);
  EXPECT_STREQ(debugLogKind, "ostringstream");
  *debugLog << "Test(1): kept\n";
  EXPECT_NE(debugLogMemoryText().find("Test(1): kept\n"), std::string::npos);

  selectDebugStream("ostringstream");
  EXPECT_STREQ(debugLogKind, "ostringstream");
}

TEST_F(DebugLogTarget, NullDiscardsAndStaysGood) {
  selectDebugStream("null");
  EXPECT_STREQ(debugLogKind, "null");
  const std::string before = debugLogMemoryText();
  *debugLog << "Test(2): dropped " << 42 << '\n';
  EXPECT_TRUE(debugLog->good());
  EXPECT_EQ(debugLogMemoryText(), before);
}

TEST_F(DebugLogTarget, StderrIsTheConsole) {
  selectDebugStream("stderr");
  EXPECT_STREQ(debugLogKind, "stderr");
  EXPECT_EQ(debugLogDescriptor(), 2);
}

// A signal handler can only write(): to the console or the file, never to the
// in-memory or discarding targets.
TEST_F(DebugLogTarget, OnlyTheConsoleAndAFileHaveADescriptor) {
  selectDebugStream(nullptr);
  EXPECT_EQ(debugLogDescriptor(), -1);
  selectDebugStream("null");
  EXPECT_EQ(debugLogDescriptor(), -1);
}

TEST_F(DebugLogTarget, UnopenableFileFallsBackToTheConsole) {
  selectDebugStream("");
  EXPECT_STREQ(debugLogKind, "stderr");
  selectDebugStream("/nonexistent-folder/quarvik.log");
  EXPECT_STREQ(debugLogKind, "stderr");
}

// Kept last in this file: the file target is opened once per process. A file that
// already has the name is kept; the log goes to the next numbered name.
TEST_F(DebugLogTarget, FilePathWritesANewFileBesideAnExistingOne) {
  char folder[] = "/tmp/quarvik-log-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string taken = std::string(folder) + "/quarvik.log";
  const std::string numbered = std::string(folder) + "/quarvik-1.log";
  std::ofstream(taken) << "an older file\n";
  selectDebugStream(taken.c_str());
  ASSERT_STREQ(debugLogKind, "ofstream");
  *debugLog << "Test(3): in the file\n";
  debugLog->flush();
  ASSERT_EQ(write(debugLogDescriptor(), "Test(4): written raw\n", 21), 21);
  const auto contents = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(contents(taken), "an older file\n");
  EXPECT_EQ(contents(numbered), "Test(3): in the file\nTest(4): written raw\n");
  unlink(taken.c_str());
  unlink(numbered.c_str());
  rmdir(folder);
}

}  // namespace
