// What recover_bench writes and where: nothing that exists is ever overwritten (a
// source carrying a report's name is kept and the report takes the next name), an
// output folder that cannot take files is refused before the scan, a saved scan of
// another drive is not loaded without a user to confirm it, a file-size limit is one
// file's error, and the messages say what is really the matter.
#include "support/command.h"
#include "support/temp_dir.h"
#include "tool_images.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using disk_fixtures::q;

std::string bench() { return RECOVER_BENCH_PATH; }

struct BenchRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

BenchRun runBench(const std::string& arguments) {
  const CommandResult result = runCommand(q(bench()) + " " + arguments + " 2>&1");
  return {result.status, result.output};
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

class RecoverBenchOutputTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tool_images::makeImage(dir_, tool_images::imageKinds()[0], floppy_)); }

  TempDir dir_{"quarvik-recover-bench-output"};
  std::string floppy_;
};

// mkdir x && cp floppy.img x/1.txt && recover_bench --all x/1.txt x once emptied the
// source into a report.
TEST_F(RecoverBenchOutputTest, ASourceWithAReportsNameIsKeptAndTheReportTakesTheNextName) {
  const struct {
    const char* name;
    const char* options;
    const char* report;
  } cases[] = {
      {"1.txt", "--all", "1-1.txt"},
      {"found.txt", "--found", "found-1.txt"},
  };
  for (const auto& c : cases) {
    const std::string out = dir_.file(std::string("out-") + c.name);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::string source = out + "/" + c.name;
    runChecked("cp " + q(floppy_) + " " + q(source));
    const std::string digest = md5sumOf(source);

    const BenchRun run = runBench(std::string(c.options) + " " + q(source) + " " + q(out));
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
    EXPECT_EQ(md5sumOf(source), digest) << c.name;
    const std::string report = out + "/" + c.report;
    const std::string text = commandOutput("cat " + q(report));
    EXPECT_TRUE(!text.empty() && text.size() < 100000) << c.name << " " << text.size();
    EXPECT_NE(run.output.find("report:           " + report + "\n"), std::string::npos) << run.output;
  }
}

// An output folder that cannot take files is refused before the deep scan: the scan
// that would have been saved first is never made.
TEST_F(RecoverBenchOutputTest, AnOutputThatCannotBeWrittenIsRefusedBeforeTheScan) {
  const std::string file = dir_.file("a file");
  runChecked("echo text > " + q(file));
  const std::string readOnly = dir_.file("read-only");
  ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
  const struct {
    std::string outDir;
    const char* reason;
  } cases[] = {
      {file, "Not a directory"},
      {file + "/out", "Not a directory"},
      {readOnly + "/out", "Permission denied"},
  };
  for (const auto& c : cases) {
    // The superuser may write into any folder.
    if (c.outDir.rfind(readOnly, 0) == 0 && access(readOnly.c_str(), W_OK) == 0) continue;
    const std::string scan = dir_.file("Scan.bin");
    const BenchRun run = runBench("--save-scan " + q(scan) + " " + q(floppy_) + " " + q(c.outDir));
    EXPECT_EQ(run.status, 1) << c.outDir << "\n" << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_FALSE(exists(scan)) << c.outDir;
  }
}

// The user named the folder the link leads to; it lies off the source, so it is used.
TEST_F(RecoverBenchOutputTest, ASymbolicLinkToAFolderIsThatFolder) {
  const std::string folder = dir_.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string link = dir_.file("link");
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  const BenchRun run = runBench(q(floppy_) + " " + q(link));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(commandOutput("cat " + q(folder + "/1/README.TXT")), "readme\n");
}

// Without a user, nobody says Yes to a saved scan of another drive; a missing file
// says why.
TEST_F(RecoverBenchOutputTest, ASavedScanOfAnotherDriveOrAMissingOneIsNotLoaded) {
  const std::string scan = dir_.file("Scan.bin");
  ASSERT_EQ(runBench("--save-scan " + q(scan) + " " + q(floppy_) + " " + q(dir_.file("scanned"))).status, 0);
  const std::string other = dir_.file("other.img");
  runChecked("cp " + q(floppy_) + " " + q(other));
  const struct {
    std::string scan;
    const char* reason;
  } cases[] = {
      {scan, "it is a saved scan of another drive, and there is no user to confirm it"},
      {dir_.file("missing.bin"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string out = dir_.file("loaded");
    const BenchRun run = runBench("--load-scan " + q(c.scan) + " " + q(other) + " " + q(out));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot load " + c.scan + ": " + c.reason), std::string::npos) << run.output;
    EXPECT_FALSE(exists(out + "/1")) << run.output;
  }
}

// A file-size limit makes the write past it fail (EFBIG) instead of killing the run:
// the file is counted with errors and the run ends with status 3.
TEST_F(RecoverBenchOutputTest, AFileSizeLimitIsThatFilesErrorNotTheEndOfTheRun) {
  const std::string out = dir_.file("limited");
  const std::string program = bench();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Below the 30,000-byte file of the volume, above its reports.
    const struct rlimit limit = {20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), floppy_.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(commandOutput("grep 'Some long name data.bin' " + q(out + "/1.txt")).find("recovered with errors"),
            std::string::npos)
      << commandOutput("cat " + q(out + "/1.txt"));
}

// A volume whose boot sector states 4096-byte logical sectors is no missing boot
// sector: the message says what it has and what reads it.
TEST_F(RecoverBenchOutputTest, AQuickScanOfAVolumeWith4096ByteSectorsSaysSo) {
  const std::string volume = dir_.file("4k.img");
  runChecked("truncate -s 64M " + q(volume) + " && mkfs.vfat -S 4096 -F 16 " + q(volume) + " >/dev/null");
  const BenchRun run = runBench("--quick 0 " + q(volume) + " " + q(dir_.file("quick")));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("the volume at sector 0 has 4096-byte logical sectors; a quick scan reads only volumes "
                            "with 512-byte sectors (a deep scan finds its files by content)"),
            std::string::npos)
      << run.output;
}

}  // namespace
