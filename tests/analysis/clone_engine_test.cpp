// The clone engine copies real image files through the sector stream and its
// writer; `cmp` says whether the copy is the source.
#include "analysis/clone_engine.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "devices/faulty_reader.h"
#include "devices/unreadable_fill.h"
#include "foundation/console_interface.h"
#include "foundation/preferences.h"
#include "support/command.h"
#include "support/refusing_destination.h"
#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSector = 512;
constexpr int32_t kSectorMode = 0;  // a failed chunk is read again sector by sector

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string rather
// than an error, so callers compare the size or the content with something known.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Random content makes every sector differ from its neighbours in practice, so a chunk copied to
// the wrong place cannot pass for the right one. The ASSERT leaves only this helper: after a
// failure the calling test still runs on.
void makeRandomImage(const std::string& path, uint64_t sectors) {
  ASSERT_EQ(commandStatus("head -c " + std::to_string(sectors * kSector) + " /dev/urandom > " + shellQuote(path)),
            0);
}

// The counted pointer takes the reader before the open is tried, so the early return needs no
// cleanup of its own. The caller owns the returned driver.
Driver* openImage(const std::string& path) {
  auto* file = new dt::ReaderFile();
  CountedPointer<dt::Reader> reader(file);
  if (!file->open(path)) return nullptr;
  return new Driver(reader, kSector);
}

// Keeps what is written in memory; its flush fails with EIO when told to.
class MemoryWriter : public dt::Writer {
 public:
  explicit MemoryWriter(bool flushWorks) : flushWorks_(flushWorks) {}
  // Grows the buffer to the end of the write, so its final size is the furthest byte reached.
  // Writing at 512 into an empty buffer would leave 512 zero bytes in front.
  bool write(uint64_t offset, const void* data, uint64_t length) override {
    if (bytes.size() < offset + length) bytes.resize(offset + length);
    std::memcpy(&bytes[offset], data, length);
    return true;
  }
  bool flush() override {
    ++flushes;
    if (flushWorks_) return true;
    // Set right before the return, as the engine's message is expected to carry the text of this
    // errno.
    errno = EIO;
    return false;
  }
  std::string bytes;
  int flushes = 0;

 private:
  bool flushWorks_;
};

class CloneEngineTest : public ::testing::Test {
 protected:
  TempDir dir_{"clone-engine"};
  // Must be declared before ui_, which is built from a reference to it.
  std::ostringstream out_;
  ConsoleInterface ui_{out_};
};

TEST_F(CloneEngineTest, CancelledCopyGoesOnFromWhereItStopped) {
  const std::string source = dir_.file("source.img");
  const std::string copy = dir_.file("copy.img");
  const uint64_t total = 4096;  // 16 chunks of 256 sectors
  makeRandomImage(source, total);
  std::unique_ptr<Driver> driver(openImage(source));
  ASSERT_TRUE(driver);
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(copy));

  CloneEngine engine(driver.get(), &writer, &ui_);
  engine.setRange(0, 0, total);
  ConsoleProgress cancelling(out_, 16);  // the stream and the engine poll once per chunk each
  EXPECT_EQ(engine.run(&cancelling), CloneEngine::kStopped);
  EXPECT_TRUE(ui_.shown().empty());
  // With two polls a chunk, 16 polls last for about half of the 16 chunks. The test asks only that
  // the stop falls strictly inside the range, not at which chunk.
  ASSERT_GT(engine.sourceLba(), 0u);
  ASSERT_LT(engine.sourceLba(), total);
  EXPECT_EQ(engine.destinationLba(), engine.sourceLba());
  EXPECT_EQ(engine.sourceLba() + engine.remaining(), total);
  // Everything before the counters was written, nothing after them.
  EXPECT_EQ(fileBytes(copy).size(), engine.sourceLba() * kSector);

  // No second setRange: the same engine goes on from its own counters, with the writer still open.
  // Setting the range again would start the copy over.
  ConsoleProgress progress(out_);
  EXPECT_EQ(engine.run(&progress), CloneEngine::kComplete);
  EXPECT_EQ(engine.remaining(), 0u);
  EXPECT_EQ(engine.sourceLba(), total);
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(commandStatus("cmp -s " + shellQuote(source) + " " + shellQuote(copy)), 0);
}

TEST_F(CloneEngineTest, UnreadableSectorsAloneBecomeFiller) {
  // The mode belongs to a shared instance, so it is put back right after the run, before any
  // ASSERT that could leave the test early.
  const int32_t savedMode = Preferences::instance().readErrorMode();
  Preferences::instance().setReadErrorMode(kSectorMode);
  const uint64_t total = 1000;
  // The first and the last sector, a pair inside one chunk, and 511 with 512, which lie on both
  // sides of a chunk boundary (2 x 256). Sector 999 ends the short last chunk of 232 sectors.
  const std::set<uint64_t> bad = {0, 300, 301, 511, 512, 999};
  auto* faulty = new FaultyReader(total, kSector, bad);
  Driver driver(CountedPointer<dt::Reader>(faulty), kSector);
  MemoryWriter writer(true);

  CloneEngine engine(&driver, &writer, nullptr);
  engine.setRange(0, 0, total);
  EXPECT_EQ(engine.run(nullptr), CloneEngine::kComplete);
  Preferences::instance().setReadErrorMode(savedMode);

  ASSERT_EQ(writer.bytes.size(), total * kSector);
  std::vector<char> fill(kSector);
  tree::fillUnreadable(fill.data(), kSector);
  for (uint64_t s = 0; s < total; ++s) {
    const char* written = writer.bytes.data() + s * kSector;
    // Good sectors that share a chunk with bad ones, such as 299 and 302, must still hold the
    // source's data.
    if (bad.count(s))
      EXPECT_EQ(std::memcmp(written, fill.data(), kSector), 0) << "sector " << s;
    else
      EXPECT_EQ(std::memcmp(written, faulty->sector(s), kSector), 0) << "sector " << s;
  }
}

TEST_F(CloneEngineTest, RefusedWriteNamesItsSectorAndCause) {
  const std::string source = dir_.file("source.img");
  const std::string copy = dir_.file("copy.img");
  makeRandomImage(source, 8000);
  std::unique_ptr<Driver> driver(openImage(source));
  ASSERT_TRUE(driver);
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(copy));

  CloneEngine engine(driver.get(), &writer, &ui_);
  engine.setRange(0, 0, 8000);
  CloneEngine::Result result;
  {
    // 4864 is 19 x 256, so 19 whole chunks fit below the limit and the twentieth does not. The
    // block ends the limit before the results are checked.
    FileSizeLimit limit(5000 * kSector);  // the chunk of sectors 4864 to 5119 crosses it
    result = engine.run(nullptr);
  }
  EXPECT_EQ(result, CloneEngine::kFailed);
  const std::string expected = "Write Error at LBA 4864 (256 sectors).\n\n" + std::string(g_strerror(EFBIG));
  EXPECT_EQ(engine.error(), expected);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0], expected);
  // The counters stay at the chunk that failed.
  EXPECT_EQ(engine.sourceLba(), 4864u);
  EXPECT_EQ(engine.destinationLba(), 4864u);
  // 3136 sectors are left: the failed chunk counts as not copied, even if part of it reached the
  // file.
  EXPECT_EQ(engine.remaining(), 8000u - 4864u);
}

TEST_F(CloneEngineTest, DoneOnlyAfterTheFlush) {
  auto* faulty = new FaultyReader(600, kSector);
  Driver driver(CountedPointer<dt::Reader>(faulty), kSector);
  // The source has no bad sectors, so the flush alone decides the result. The driver serves both
  // rounds; the writer, the interface and the engine are new in each.
  for (const bool flushWorks : {true, false}) {
    SCOPED_TRACE(flushWorks);
    MemoryWriter writer(flushWorks);
    std::ostringstream out;
    ConsoleInterface ui(out);
    CloneEngine engine(&driver, &writer, &ui);
    engine.setRange(0, 0, 600);
    EXPECT_EQ(engine.run(nullptr), flushWorks ? CloneEngine::kComplete : CloneEngine::kFailed);
    // One flush for the whole copy, and no second try after a failure.
    EXPECT_EQ(writer.flushes, 1);
    EXPECT_EQ(ui.shown().size(), flushWorks ? 0u : 1u);
    if (!flushWorks) {
      EXPECT_NE(engine.error().find(g_strerror(EIO)), std::string::npos) << engine.error();
    }
  }
}

TEST_F(CloneEngineTest, CopiesTheCountItIsGivenOntoASmallerDestination) {
  const std::string source = dir_.file("source.img");
  const std::string copy = dir_.file("copy.img");
  makeRandomImage(source, 2000);
  std::unique_ptr<Driver> driver(openImage(source));
  ASSERT_TRUE(driver);
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(copy));
  CloneEngine engine(driver.get(), &writer, &ui_);
  // 1000 is no multiple of 256: after three whole chunks the last one must be cut to 232 sectors,
  // or the copy would come out at 1024.
  engine.setRange(0, 0, 1000);
  EXPECT_EQ(engine.run(nullptr), CloneEngine::kComplete);
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(fileBytes(copy).size(), 1000 * kSector);
  // The source is twice as long as the copy, so without the byte limit cmp would report a
  // difference at the end of the shorter file.
  EXPECT_EQ(commandStatus("cmp -s -n " + std::to_string(1000 * kSector) + " " + shellQuote(source) + " " +
                          shellQuote(copy)),
            0);
}

TEST_F(CloneEngineTest, SameStorageIsTheSameFileByAnyName) {
  const std::string image = dir_.file("image.img");
  const std::string other = dir_.file("other.img");
  makeRandomImage(image, 1);
  makeRandomImage(other, 1);
  ASSERT_EQ(symlink(image.c_str(), dir_.file("symlink.img").c_str()), 0);
  ASSERT_EQ(link(image.c_str(), dir_.file("hardlink.img").c_str()), 0);
  EXPECT_TRUE(CloneEngine::sameStorage(image, dir_.file("symlink.img")));
  EXPECT_TRUE(CloneEngine::sameStorage(image, dir_.file("hardlink.img")));
  EXPECT_FALSE(CloneEngine::sameStorage(image, other));
  EXPECT_FALSE(CloneEngine::sameStorage(image, dir_.file("missing.img")));
}

TEST_F(CloneEngineTest, OverlappingAreasOfOneFileAreRefused) {
  struct Case {
    uint64_t source;
    uint64_t destination;
    uint64_t count;
    bool refused;
  };
  // Areas are half-open: from 0, 200 sectors end before sector 200. A destination at 199 shares
  // one sector with them, one at 200 shares none.
  const Case cases[] = {
      {0, 100, 200, true},   // destination above the source
      {100, 0, 200, true},   // destination below the source
      {0, 199, 200, true},   // one sector in common
      {0, 200, 200, false},  // side by side
      {500, 0, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.destination) + " " + std::to_string(c.count));
    const std::string image = dir_.file("image.img");
    // Made anew for each case, since an accepted copy changes the image.
    makeRandomImage(image, 1000);
    const std::string before = fileBytes(image);
    std::unique_ptr<Driver> driver(openImage(image));
    ASSERT_TRUE(driver);
    dt::WriterFile writer;
    // The image is opened for writing while it is also the source, so opening must keep its
    // content; the comparison with the earlier bytes depends on that.
    ASSERT_TRUE(writer.open(image));
    std::ostringstream out;
    ConsoleInterface ui(out);
    CloneEngine engine(driver.get(), &writer, &ui);
    // The engine is told about the shared storage by its caller, before the run.
    engine.setSameStorage(CloneEngine::sameStorage(image, image));
    engine.setRange(c.source, c.destination, c.count);

    EXPECT_EQ(engine.run(nullptr), c.refused ? CloneEngine::kFailed : CloneEngine::kComplete);
    ASSERT_TRUE(writer.close());
    const std::string after = fileBytes(image);
    if (c.refused) {
      EXPECT_EQ(after, before);
      ASSERT_EQ(ui.shown().size(), 1u);
      EXPECT_NE(ui.shown()[0].find("overlap"), std::string::npos);
      // A refusal comes before the first chunk, so the whole count remains.
      EXPECT_EQ(engine.remaining(), c.count);
    } else {
      EXPECT_TRUE(ui.shown().empty());
      EXPECT_EQ(after.substr(c.destination * kSector, c.count * kSector),
                before.substr(c.source * kSector, c.count * kSector));
    }
  }
}

}  // namespace
