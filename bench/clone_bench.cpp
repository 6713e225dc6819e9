// Clones an image file into a new file through the clone engine (the sector stream,
// the writer and its fsync) and copies the same range with
// `dd bs=1M conv=fsync` into a second new file, in the same run, and prints both
// times, their throughputs and the ratio. The source is read once first, so both
// copies read it from the page cache and the figures compare the write paths. The
// two copies take turns, three times, and the best time of each counts.
//   clone_bench SOURCE DEST
// DEST and DEST.dd must not exist; DEST.dd is removed afterwards.
#include "analysis/clone_engine.h"
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "foundation/console_interface.h"
#include "foundation/pointers.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr size_t kBlock = 1 << 20;
// Copies of each kind, taken in turn; the best time of each counts.
constexpr int kRounds = 3;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes the file new, so nothing that was there before is replaced.
bool createNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "clone_bench: cannot create %s: %s\n", path.c_str(), g_strerror(errno));
    return false;
  }
  ::close(fd);
  return true;
}

// Reads the file once so the timed copies find it in the page cache.
bool warm(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> block(kBlock);
  ssize_t got;
  while ((got = ::read(fd, block.data(), block.size())) > 0) {
  }
  const bool ok = got == 0;
  ::close(fd);
  return ok;
}

// True when the first `bytes` bytes of both files are equal.
bool sameStart(const std::string& a, const std::string& b, uint64_t bytes) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> x(kBlock), y(kBlock);
  for (uint64_t done = 0; same && done < bytes;) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, bytes - done));
    same = ::pread(fa, x.data(), n, off_t(done)) == ssize_t(n) && ::pread(fb, y.data(), n, off_t(done)) == ssize_t(n) &&
           std::memcmp(x.data(), y.data(), n) == 0;
    done += n;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

std::string shellQuote(const std::string& text) {
  gchar* quoted = g_shell_quote(text.c_str());
  std::string result = quoted;
  g_free(quoted);
  return result;
}

void printLine(const char* what, double seconds, uint64_t bytes) {
  std::printf("%-28s %8.3f s  %9.1f MB/s\n", what, seconds, seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clone_bench SOURCE DEST\n");
    return 1;
  }
  const std::string source = argv[1];
  const std::string dest = argv[2];
  const std::string ddDest = dest + ".dd";

  auto* file = new dt::ReaderFile();
  CountedPointer<dt::Reader> reader(file);
  if (!file->open(source)) {
    std::fprintf(stderr, "clone_bench: cannot open %s: %s\n", source.c_str(), file->openError().c_str());
    return 2;
  }
  Driver driver(reader, kSectorSize);
  const uint64_t sectors = driver.sectorCount();
  const uint64_t bytes = sectors * kSectorSize;
  if (!createNew(dest)) return 2;
  if (!warm(source)) {
    std::fprintf(stderr, "clone_bench: cannot read %s: %s\n", source.c_str(), g_strerror(errno));
    return 2;
  }

  ConsoleInterface ui;
  double engineSeconds = 0;
  double ddSeconds = 0;
  bool same = true;
  for (int round = 0; round < kRounds; ++round) {
    // The engine's copy of the last round stays as DEST; earlier ones are removed.
    if (round > 0) {
      ::unlink(dest.c_str());
      if (!createNew(dest)) return 2;
    }
    dt::WriterFile writer;
    if (!writer.open(dest)) {
      std::fprintf(stderr, "clone_bench: cannot open %s: %s\n", dest.c_str(), writer.openError().c_str());
      return 2;
    }
    CloneEngine engine(&driver, &writer, &ui);
    engine.setRange(0, 0, sectors);
    const auto engineStart = std::chrono::steady_clock::now();
    const CloneEngine::Result result = engine.run(nullptr);
    const double seconds = secondsSince(engineStart);
    if (result != CloneEngine::kComplete || !writer.close()) {
      std::fprintf(stderr, "clone_bench: the clone did not complete\n");
      return 2;
    }
    if (round == 0 || seconds < engineSeconds) engineSeconds = seconds;
    same = same && sameStart(source, dest, bytes);

    // conv=excl: dd refuses a name that exists instead of truncating it.
    const std::string command = "dd if=" + shellQuote(source) + " of=" + shellQuote(ddDest) +
                                " bs=1M count=" + std::to_string(bytes) + " iflag=count_bytes conv=fsync,excl status=none";
    const auto ddStart = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double ddTime = secondsSince(ddStart);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "clone_bench: dd failed\n");
      return 2;
    }
    ::unlink(ddDest.c_str());
    if (round == 0 || ddTime < ddSeconds) ddSeconds = ddTime;
  }

  std::printf("%llu sectors (%llu bytes) from the page cache, each copy synced to the disk, best of %d\n",
              static_cast<unsigned long long>(sectors), static_cast<unsigned long long>(bytes), kRounds);
  printLine("clone engine", engineSeconds, bytes);
  printLine("dd bs=1M conv=fsync", ddSeconds, bytes);
  std::printf("ratio (dd time / engine time): %.2f\n", engineSeconds > 0 ? ddSeconds / engineSeconds : 0.0);
  std::printf("copy equals the source: %s\n", same ? "yes" : "NO");
  return same ? 0 : 2;
}
