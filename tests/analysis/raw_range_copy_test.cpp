// The raw range copy: fixed chunks, questions that answer for one direction only,
// bad sectors that cost only themselves, "Complete" only after the flush, and a
// copy refused when it would overwrite bytes it has yet to read.
#include "analysis/raw_range_copy.h"

#include "devices/reader.h"
#include "devices/reader_file.h"
#include "foundation/console_interface.h"
#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The i / 251 term breaks the 256-byte period of i * 7. Without it, bytes 32768 apart would be
// equal, and a copy that took the wrong chunk would still match the source.
std::vector<uint8_t> patternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
  return bytes;
}

// A source in memory whose bad bytes fail every read that touches them.
class FaultyReader : public dt::Reader {
 public:
  // The size comes from the member, because the parameter of nearly the same name is empty after
  // the move.
  explicit FaultyReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { setSize(bytes_.size()); }
  // Stored as a half-open pair: addBadRange(40000, 1) gives [40000, 40001).
  void addBadRange(uint64_t offset, uint64_t length) { bad_.emplace_back(offset, offset + length); }

  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    for (const auto& [begin, end] : bad_) {
      // Two half-open ranges meet when each begins before the other ends. With [40000, 40001) bad,
      // a read of 32768 bytes at 32768 fails, while one at 0 ends at 32768 and passes. A single
      // bad byte fails the whole read, so the copy has to read smaller pieces to find what is
      // still readable.
      if (offset < end && begin < offset + length) {
        // The questions quote the system's words for errno, so it is set just before the failure
        // is returned.
        errno = EIO;
        return false;
      }
    }
    if (!dt::rangeFits(offset, length, bytes_.size())) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<uint64_t, uint64_t>> bad_;
};

// A destination in memory that records each write, fails the writes at chosen
// offsets and fails its flush when told.
class RecordingWriter : public dt::Writer {
 public:
  bool write(uint64_t offset, const void* data, uint64_t length) override {
    // Recorded before the failure check, so lengths counts refused writes too.
    lengths.push_back(length);
    if (flushes != 0) wroteAfterFlush = true;
    // An entry matches the start offset of a write, not a byte inside it, so failAt must name
    // chunk starts such as 65536.
    for (uint64_t failing : failAt) {
      if (failing == offset) {
        errno = ENOSPC;
        return false;
      }
    }
    // A write past the end grows the vector and fills the gap with zeros. A failed write returns
    // earlier and leaves the size alone.
    if (bytes.size() < offset + length) bytes.resize(offset + length);
    std::memcpy(bytes.data() + offset, data, length);
    return true;
  }
  bool flush() override {
    // Counted before the outcome is decided, so a failed flush counts as well.
    ++flushes;
    if (!flushFails) return true;
    errno = EIO;
    return false;
  }

  std::vector<uint8_t> bytes;
  std::vector<uint64_t> lengths;
  std::vector<uint64_t> failAt;
  bool flushFails = false;
  int flushes = 0;
  bool wroteAfterFlush = false;
};

class RawRangeCopyTest : public ::testing::Test {
 protected:
  RawCopyResult copy(uint64_t size, dt::Reader& reader, uint64_t readOffset, dt::Writer& writer,
                     uint64_t writeOffset = 0) {
    return copyRawRange(ui_, "Saving raw data", size, reader, readOffset, writer, writeOffset);
  }

  // Declared before ui_, which is constructed with a reference to it.
  std::ostringstream out_;
  ConsoleInterface ui_{out_};
};

TEST_F(RawRangeCopyTest, CopiesInChunksOf32KiBAndTheCopyEqualsTheSource) {
  // The source is longer by the read offset, so the range from 300 ends exactly at its last byte.
  // Writing starts at 0, which shows that the two offsets are kept apart.
  FaultyReader reader(patternBytes(100000 + 300));
  RecordingWriter writer;
  const RawCopyResult result = copy(100000, reader, 300, writer);
  // Three full chunks make 98304 bytes, and 100000 - 98304 leaves 1696 for the last.
  EXPECT_EQ(writer.lengths, (std::vector<uint64_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(writer.bytes, std::vector<uint8_t>(reader.bytes().begin() + 300, reader.bytes().end()));
  EXPECT_EQ(result.outcome, RawCopyResult::Outcome::kComplete);
  EXPECT_EQ(result.message, "Complete");
  EXPECT_EQ(writer.flushes, 1);
  EXPECT_FALSE(writer.wroteAfterFlush);
  EXPECT_TRUE(ui_.shown().empty());
}

TEST_F(RawRangeCopyTest, YesToAllForReadsLeavesWriteFailuresAsking) {
  FaultyReader reader(patternBytes(100000));
  reader.addBadRange(0, 65536);  // every sector of the first two chunks
  RecordingWriter writer;
  // The starts of the third and fourth chunks, both outside the bad range, so these two fail in
  // writing alone.
  writer.failAt = {65536, 98304};
  ui_.addAnswer(true, true);  // the first read failure, for all reads
  ui_.addAnswer(true);        // each write failure
  ui_.addAnswer(true);
  const RawCopyResult result = copy(100000, reader, 0, writer);
  // One question for reads and two for writes: the second chunk fails to read as well, but the
  // first answer already covers it. ASSERT stops the test before the indexing below if a question
  // is missing.
  ASSERT_EQ(ui_.shown().size(), 3u);
  EXPECT_NE(ui_.shown()[0].find("Reading failed."), std::string::npos) << ui_.shown()[0];
  EXPECT_NE(ui_.shown()[0].find("(offset: 0, size: 32768)"), std::string::npos) << ui_.shown()[0];
  EXPECT_NE(ui_.shown()[0].find(g_strerror(EIO)), std::string::npos) << ui_.shown()[0];
  EXPECT_NE(ui_.shown()[1].find("Writing failed."), std::string::npos) << ui_.shown()[1];
  EXPECT_NE(ui_.shown()[1].find("(offset: 65536, size: 32768)"), std::string::npos) << ui_.shown()[1];
  EXPECT_NE(ui_.shown()[1].find(g_strerror(ENOSPC)), std::string::npos) << ui_.shown()[1];
  EXPECT_NE(ui_.shown()[2].find("(offset: 98304, size: 1696)"), std::string::npos) << ui_.shown()[2];
  // Both later writes fail before the vector grows, so these 65536 bytes are there because the
  // unreadable chunks were written as zeros, not skipped.
  EXPECT_EQ(std::vector<uint8_t>(writer.bytes.begin(), writer.bytes.begin() + 65536), std::vector<uint8_t>(65536, 0));

  EXPECT_EQ(result.outcome, RawCopyResult::Outcome::kCompletedWithFailures);
  EXPECT_EQ(result.bytesNotRead, 65536u);
  EXPECT_EQ(result.bytesNotWritten, 32768u + 1696u);
  EXPECT_EQ(result.message,
            "The copy ended with failures: 65,536 bytes could not be read (written as zeros) and 34,464 bytes could "
            "not be written.");
}

TEST_F(RawRangeCopyTest, NoAtAQuestionCancelsWithoutAMessage) {
  FaultyReader reader(patternBytes(100000));
  // Byte 40000 lies in the second chunk, 32768 to 65535, so the first has been written by the time
  // the question comes.
  reader.addBadRange(40000, 1);
  RecordingWriter writer;
  ui_.addAnswer(false);
  const RawCopyResult result = copy(100000, reader, 0, writer);
  EXPECT_EQ(result.outcome, RawCopyResult::Outcome::kCancelled);
  EXPECT_FALSE(result.processed());
  EXPECT_TRUE(result.message.empty());
  EXPECT_EQ(writer.lengths.size(), 1u);  // the chunk of the failure is not written
  EXPECT_EQ(writer.flushes, 0);
}

TEST_F(RawRangeCopyTest, ABadSectorInAChunkLosesOnlyItself) {
  struct Case {
    const char* what;
    uint64_t readOffset;
    uint64_t badSector;  // offset in the source
  };
  // In the last case chunks start at 100 + n * 32768, off the sector grid. The bad sector at 35840
  // lies 2972 bytes into the chunk at 32868, which is no multiple of 512. Pieces of 512 counted
  // from the chunk's start would straddle it and lose 1024 bytes, so the retry has to follow the
  // sectors of the source.
  const Case cases[] = {
      {"first sector", 0, 0},
      {"inside the first chunk", 0, 512 * 10},
      {"last sector of a chunk", 0, 32768 - 512},
      {"in the short last chunk", 0, 98304 + 512},
      {"copy starting inside a sector", 100, 512 * 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyReader reader(patternBytes(100000 + c.readOffset));
    reader.addBadRange(c.badSector, 512);
    RecordingWriter writer;
    ui_.addAnswer(true);
    // The console is shared by the cases and keeps the earlier questions, so the new one is
    // counted from here.
    const size_t questionsBefore = ui_.shown().size();
    const RawCopyResult result = copy(100000, reader, c.readOffset, writer);

    std::vector<uint8_t> expected(reader.bytes().begin() + c.readOffset, reader.bytes().end());
    // Source offsets become offsets in the copy by subtracting the read offset: 35840 - 100 =
    // 35740.
    std::fill_n(expected.begin() + (c.badSector - c.readOffset), 512, uint8_t{0});
    EXPECT_TRUE(writer.bytes == expected);
    EXPECT_EQ(result.bytesNotRead, 512u);
    EXPECT_EQ(result.bytesNotWritten, 0u);
    ASSERT_EQ(ui_.shown().size(), questionsBefore + 1);
    EXPECT_NE(ui_.shown().back().find("(offset: " + std::to_string(c.badSector) + ", size: 512)"), std::string::npos)
        << ui_.shown().back();
  }
}

TEST_F(RawRangeCopyTest, CompleteOnlyAfterTheFlushSucceeded) {
  FaultyReader reader(patternBytes(70000));
  {
    RecordingWriter writer;
    const RawCopyResult result = copy(70000, reader, 0, writer);
    EXPECT_EQ(writer.flushes, 1);
    EXPECT_EQ(result.message, "Complete");
  }
  RecordingWriter writer;
  writer.flushFails = true;
  const RawCopyResult result = copy(70000, reader, 0, writer);
  EXPECT_EQ(result.outcome, RawCopyResult::Outcome::kCompletedWithFailures);
  EXPECT_TRUE(result.flushFailed);
  EXPECT_EQ(result.bytesNotRead, 0u);
  // Each write returned true, yet a failed flush leaves none of them certain, so the whole size
  // counts as not written.
  EXPECT_EQ(result.bytesNotWritten, 70000u);
  EXPECT_EQ(result.message.find("Complete"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find("70,000 bytes could not be written"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find(g_strerror(EIO)), std::string::npos) << result.message;
}

// One file as both ends, through a second name: overlapping ranges are refused
// before a byte is written, ranges apart are copied.
TEST_F(RawRangeCopyTest, OverlappingRangesOfOneFileAreRefused) {
  struct Case {
    uint64_t readOffset;
    uint64_t writeOffset;
    bool refused;
  };
  // Each range is 8192 bytes of a 16384-byte file. From 0 to 4096, [0, 8192) and [4096, 12288)
  // share 4096 bytes; from 0 to 8192 the ranges merely touch, which is allowed.
  const Case cases[] = {{0, 4096, true}, {4096, 0, true}, {0, 0, true}, {0, 8192, false}, {8192, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readOffset) + " to " + std::to_string(c.writeOffset));
    // A new folder and image for each case, so that one case's copy does not change the next one's
    // source.
    TempDir folder;
    const std::string image = folder.file("disk.img");
    const std::vector<uint8_t> original = patternBytes(16384);
    ASSERT_TRUE(g_file_set_contents(image.c_str(), reinterpret_cast<const char*>(original.data()),
                                    static_cast<gssize>(original.size()), nullptr));
    // A hard link gives the same file a second path, so comparing paths would miss the overlap.
    ASSERT_EQ(link(image.c_str(), folder.file("other-name.img").c_str()), 0);
    dt::ReaderFile reader;
    dt::WriterFile writer;
    ASSERT_TRUE(reader.open(image));
    // Opening must keep the existing content, since the comparison below covers all 16384 bytes,
    // including the half that is not written.
    ASSERT_TRUE(writer.open(folder.file("other-name.img")));
    // Called directly because the fixture's helper does not pass the two storage identities, by
    // which the copy can tell that both ends are one file.
    const RawCopyResult result = copyRawRange(ui_, "Restoring raw data", 8192, reader, c.readOffset, writer,
                                              c.writeOffset, storageIdentityOf(image),
                                              storageIdentityOf(folder.file("other-name.img")));
    // Closed before the image is read back through its first name.
    ASSERT_TRUE(writer.close());
    gchar* content = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(image.c_str(), &content, &length, nullptr));
    const std::vector<uint8_t> now(content, content + length);
    g_free(content);
    // A refused copy must leave the original bytes; otherwise the 8192 bytes are laid over them,
    // taken from the original and not from the file under test.
    std::vector<uint8_t> expected = original;
    if (!c.refused) {
      std::copy_n(original.begin() + c.readOffset, 8192, expected.begin() + c.writeOffset);
    }
    EXPECT_EQ(result.outcome, c.refused ? RawCopyResult::Outcome::kRefused : RawCopyResult::Outcome::kComplete);
    EXPECT_TRUE(now == expected);
    if (c.refused) {
      EXPECT_NE(result.message.find("overlap"), std::string::npos) << result.message;
    }
  }
}

}  // namespace
