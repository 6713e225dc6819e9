// Reads a disk image through the sector stream and with plain pread in chunks of
// the same size, and prints both throughputs and their ratio. The image is read
// once first so the timed passes come from the page cache.
//   stream_bench IMAGE
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "devices/sector_stream.h"
#include "foundation/pointers.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr uint64_t kChunkBytes = Reader::Listener::kDefaultMaxSectors * kSectorSize;  // 128 KiB
constexpr uint64_t kPage = 4096;
constexpr int kRounds = 15;

// Reads one byte of every page, so the data is used without adding work that
// would hide the cost of the read path.
uint64_t touch(const unsigned char* data, uint64_t length) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < length; i += kPage) sum += data[i];
  return sum;
}

class TouchingListener : public Reader::Listener {
 public:
  explicit TouchingListener(unsigned char* buffer) : buffer_(buffer) {}
  void* buffer() override { return buffer_; }
  void onData(uint64_t, uint64_t count) override {
    sum += touch(buffer_, count * kSectorSize);
    bytes += count * kSectorSize;
  }
  uint64_t sum = 0;
  uint64_t bytes = 0;

 private:
  unsigned char* buffer_;
};

struct Pass {
  double seconds;
  uint64_t bytes;
  uint64_t sum;
  double megabytesPerSecond() const { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0; }
};

// Plain pread of whole chunks into one buffer; the final partial sector is left
// out, as the sector stream leaves it out.
bool preadPass(const char* path, uint64_t length, unsigned char* buffer, Pass& pass) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Pass result{0, 0, 0};
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t offset = 0; offset < length;) {
    const uint64_t want = length - offset < kChunkBytes ? length - offset : kChunkBytes;
    uint64_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, buffer + got, want - got, off_t(offset + got));
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      got += uint64_t(n);
    }
    result.sum += touch(buffer, want);
    offset += want;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.bytes = length;
  ::close(fd);
  pass = result;
  return true;
}

Pass streamPass(Driver& driver, unsigned char* buffer) {
  TouchingListener listener(buffer);
  Reader reader(&driver, &listener, nullptr, "");
  const auto start = std::chrono::steady_clock::now();
  reader.read(0, driver.sectorCount());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Pass{seconds, listener.bytes, listener.sum};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  if (!file->open(argv[1])) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  Driver driver(reader, kSectorSize);
  const uint64_t length = driver.sectorCount() * kSectorSize;
  if (length == 0) {
    std::fprintf(stderr, "%s holds no whole sector\n", argv[1]);
    return 1;
  }

  // Both ways read into the same memory, so where a buffer happens to lie does
  // not favour one of them.
  std::vector<unsigned char> buffer(kChunkBytes);
  Pass warm{};
  if (!preadPass(argv[1], length, buffer.data(), warm)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // Alternating rounds, best of each, so a burst of other activity on the machine
  // does not decide the ratio.
  Pass stream{};
  Pass raw{};
  for (int round = 0; round < kRounds; ++round) {
    const Pass streamRound = streamPass(driver, buffer.data());
    Pass rawRound{};
    if (!preadPass(argv[1], length, buffer.data(), rawRound)) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    if (streamRound.bytes != length || streamRound.sum != rawRound.sum) {
      std::fprintf(stderr, "the sector stream delivered other data than pread\n");
      return 1;
    }
    if (round == 0 || streamRound.seconds < stream.seconds) stream = streamRound;
    if (round == 0 || rawRound.seconds < raw.seconds) raw = rawRound;
  }

  std::printf("image:         %llu bytes in %llu-byte chunks, best of %d rounds\n",
              (unsigned long long)length, (unsigned long long)kChunkBytes, kRounds);
  std::printf("sector stream: %10.1f MB/s\n", stream.megabytesPerSecond());
  std::printf("raw pread:     %10.1f MB/s\n", raw.megabytesPerSecond());
  const double ratio =
      raw.megabytesPerSecond() > 0 ? stream.megabytesPerSecond() / raw.megabytesPerSecond() : 0;
  std::printf("ratio:         %10.3f\n", ratio);
  return 0;
}
