#include "foundation/ofilebuf.h"
#include "foundation/streambuf_null.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cerrno>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OfilebufTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return folder_.file(name); }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static long long sizeOf(const std::string& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }
  static void writeFile(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  TempDir folder_{"ofilebuf_test"};
};

std::string pattern(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

void skipWithoutDevice(const char* device) {
  if (::access(device, W_OK) != 0) GTEST_SKIP() << device << " is not writable here";
}

}  // namespace

TEST_F(OfilebufTest, WritesReachTheFileInWholeBuffersAndOnClose) {
  const std::string file = path("out.txt");
  const std::string text = pattern(70000);
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open(file.c_str()));
  std::ostream out(&buffer);

  out.write(text.data(), 65535);
  out.flush();  // a stream flush does not reach the file
  EXPECT_EQ(sizeOf(file), 0);
  out.write(text.data() + 65535, 1);
  EXPECT_EQ(sizeOf(file), 65536);  // one write of the full buffer
  out.write(text.data() + 65536, 70000 - 65536);
  EXPECT_EQ(sizeOf(file), 65536);

  EXPECT_TRUE(out.good());
  EXPECT_TRUE(buffer.close());
  EXPECT_EQ(sizeOf(file), 70000);
  EXPECT_EQ(contents(file), text);
}

TEST_F(OfilebufTest, LargeSingleWriteIsComplete) {
  const std::string file = path("big.txt");
  const std::string text = pattern(3 * 65536 + 17);
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open(file.c_str()));
  std::ostream out(&buffer);
  out << text;
  EXPECT_TRUE(out.good());
  EXPECT_TRUE(buffer.close());
  EXPECT_EQ(contents(file), text);
}

// An existing file, such as an image being recovered that carries the report's
// name, is neither emptied nor written over.
TEST_F(OfilebufTest, OpeningNeverTouchesAnExistingFile) {
  const std::string file = path("old.txt");
  writeFile(file, std::string(1000, 'x'));
  LogCapture log;
  ofilebuf buffer;
  EXPECT_FALSE(buffer.open(file.c_str()));
  EXPECT_EQ(buffer.error(), EEXIST);
  std::ostream(&buffer) << "short";
  EXPECT_FALSE(buffer.close());
  EXPECT_EQ(contents(file), std::string(1000, 'x'));
}

TEST_F(OfilebufTest, OpeningUniqueNumbersATakenNameAndKeepsTheOldFile) {
  writeFile(path("report.txt"), "old report");
  writeFile(path("report-1.txt"), "older report");
  ofilebuf buffer;
  std::string file = path("report.txt");
  ASSERT_TRUE(buffer.openUnique(file));
  EXPECT_EQ(file, path("report-2.txt"));
  std::ostream(&buffer) << "new";
  ASSERT_TRUE(buffer.close());
  EXPECT_EQ(contents(path("report.txt")), "old report");
  EXPECT_EQ(contents(path("report-1.txt")), "older report");
  EXPECT_EQ(contents(file), "new");

  std::string free = path("free.txt");
  ASSERT_TRUE(buffer.openUnique(free));
  EXPECT_EQ(free, path("free.txt"));
  ASSERT_TRUE(buffer.close());

  std::string missing = path("no/such/folder.txt");
  EXPECT_FALSE(buffer.openUnique(missing));
  EXPECT_EQ(buffer.error(), ENOENT);
  EXPECT_EQ(missing, path("no/such/folder.txt"));
}

TEST_F(OfilebufTest, OpeningNewRefusesAnExistingFileAndKeepsIt) {
  const std::string file = path("old.txt");
  writeFile(file, "kept");
  ofilebuf buffer;
  EXPECT_FALSE(buffer.openNew(file.c_str()));
  EXPECT_FALSE(buffer.close());
  EXPECT_EQ(contents(file), "kept");
  ASSERT_TRUE(buffer.openNew(path("new.txt").c_str()));
  std::ostream(&buffer) << "fresh";
  ASSERT_TRUE(buffer.close());
  EXPECT_EQ(contents(path("new.txt")), "fresh");
}

TEST_F(OfilebufTest, PaddedFieldsKeepTheirFill) {
  const std::string file = path("fields.txt");
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open(file.c_str()));
  std::ostream out(&buffer);
  out << std::setw(10) << "ab" << '|' << std::left << std::setw(4) << 7 << '|' << '\n';
  ASSERT_TRUE(buffer.close());
  EXPECT_EQ(contents(file), "        ab|7   |\n");
}

TEST_F(OfilebufTest, NewFileHasMode0644) {
  const std::string file = path("mode.txt");
  const mode_t saved = ::umask(0);
  ofilebuf buffer;
  const bool opened = buffer.open(file.c_str());
  ::umask(saved);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(buffer.close());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(OfilebufTest, OpenCloseTheFileBeforeAndDestructorCloses) {
  const std::string first = path("first.txt");
  const std::string second = path("second.txt");
  {
    ofilebuf buffer;
    ASSERT_TRUE(buffer.open(first.c_str()));
    std::ostream(&buffer) << "one";
    ASSERT_TRUE(buffer.open(second.c_str()));
    EXPECT_EQ(contents(first), "one");
    std::ostream(&buffer) << "two";
  }
  EXPECT_EQ(contents(second), "two");
}

TEST_F(OfilebufTest, SymbolicLinkIsNotFollowed) {
  const std::string target = path("target.txt");
  const std::string link = path("link.txt");
  writeFile(target, "keep me");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  LogCapture log;
  ofilebuf buffer;
  EXPECT_FALSE(buffer.open(link.c_str()));
  EXPECT_EQ(log.text(), "filebuf(27): " + link + " " + g_strerror(ELOOP) + "\n");
  EXPECT_EQ(contents(target), "keep me");  // not emptied through the link
}

TEST_F(OfilebufTest, FailedOpenMakesTheStreamBadAndCloseFail) {
  const std::string file = path("no/such/folder.txt");
  LogCapture log;
  ofilebuf buffer;
  EXPECT_FALSE(buffer.open(file.c_str()));
  EXPECT_EQ(log.text(), "filebuf(27): " + file + " " + g_strerror(ENOENT) + "\n");
  std::ostream out(&buffer);
  out << "lost";
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(buffer.close());
}

TEST_F(OfilebufTest, FailedWriteMakesTheStreamBadAndCloseFail) {
  skipWithoutDevice("/dev/full");
  LogCapture log;
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open("/dev/full"));
  std::ostream out(&buffer);
  const std::string text = pattern(70000);
  out << text;
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(buffer.close());
  EXPECT_EQ(log.text(), std::string("filebuf(69): ") + g_strerror(ENOSPC) + "\n");
  EXPECT_EQ(buffer.error(), ENOSPC);
}

TEST_F(OfilebufTest, WriteFailingOnlyAtCloseMakesCloseFail) {
  skipWithoutDevice("/dev/full");
  LogCapture log;
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open("/dev/full"));
  std::ostream out(&buffer);
  out << "a short report\n";
  EXPECT_TRUE(out.good());  // still only buffered
  EXPECT_FALSE(buffer.close());
  EXPECT_EQ(log.text(), std::string("filebuf(69): ") + g_strerror(ENOSPC) + "\n");
}

TEST_F(OfilebufTest, DeviceThatCannotSyncStillClosesCleanly) {
  skipWithoutDevice("/dev/null");
  LogCapture log;
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open("/dev/null"));
  std::ostream out(&buffer);
  out << pattern(70000);
  EXPECT_TRUE(out.good());
  EXPECT_TRUE(buffer.close());
  EXPECT_EQ(log.text(), "");
}

TEST_F(OfilebufTest, NextOpenStartsWithoutTheOldFailure) {
  skipWithoutDevice("/dev/full");
  LogCapture log;
  ofilebuf buffer;
  ASSERT_TRUE(buffer.open("/dev/full"));
  std::ostream(&buffer) << pattern(70000);
  EXPECT_TRUE(buffer.failed());

  const std::string file = path("after.txt");
  ASSERT_TRUE(buffer.open(file.c_str()));
  std::ostream out(&buffer);
  out << "fine";
  EXPECT_TRUE(out.good());
  EXPECT_TRUE(buffer.close());
  EXPECT_EQ(contents(file), "fine");
}

TEST(StreambufNull, DiscardsEverythingAndStaysGood) {
  StreambufNull buffer;
  std::ostream out(&buffer);
  out << std::string(100000, 'x') << std::setw(20) << 42 << '\n' << std::flush;
  out.write("abc", 3);
  EXPECT_TRUE(out.good());
}

// After a crash nothing closes the writers it abandoned: the log names the files
// still open, each once.
TEST_F(OfilebufTest, TheFilesStillOpenAreNamedOnce) {
  ofilebuf open;
  ofilebuf closed;
  ofilebuf failed;
  ASSERT_TRUE(open.open(path("open.txt").c_str()));
  ASSERT_TRUE(closed.open(path("closed.txt").c_str()));
  ASSERT_TRUE(closed.close());
  EXPECT_FALSE(failed.open(path("no-folder/failed.txt").c_str()));
  EXPECT_EQ(ofilebuf::forgetOpenFiles(), std::vector<std::string>{path("open.txt")});
  EXPECT_TRUE(ofilebuf::forgetOpenFiles().empty());
  EXPECT_TRUE(open.close());
}
