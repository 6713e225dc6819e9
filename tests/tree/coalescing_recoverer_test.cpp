#include "tree/coalescing_recoverer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tree::CoalescingRecoverer;

constexpr uint32_t kPiece = CoalescingRecoverer::kPieceBytes;

// Records every call as text and keeps the current file's bytes; starts a new part
// every partBytes bytes, and throws on the write call numbered failAtWrite (from 0).
class RecordingSink : public tree::Recoverer {
 public:
  void enterDirectory(const std::string& name, const std::vector<std::string>&) override {
    events.push_back("dir " + name);
  }
  void beginFile(const tree::FileInfo& info, const std::vector<std::string>&) override {
    events.push_back("begin " + info.name());
    data.clear();
    partCount_ = 0;
  }
  void write(const void* bytes, uint32_t length) override {
    if (writes++ == failAtWrite) throw Exception("Cannot write");
    events.push_back("write " + std::to_string(length));
    data.append(static_cast<const char*>(bytes), length);
    partCount_ = int((data.size() - 1) / partBytes);
  }
  void writeZeros(uint64_t length) override { events.push_back("zeros " + std::to_string(length)); }
  void endFile() override { events.push_back("end " + std::to_string(data.size())); }

  std::vector<std::string> events;
  std::string data;
  uint64_t partBytes = UINT64_MAX;
  int writes = 0;
  int failAtWrite = -1;
};

// length bytes that differ from piece to piece and within a piece.
std::string bytesOf(size_t length, int seed) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) out[i] = char((i * 31 + size_t(seed) * 7 + i / 251) & 0xFF);
  return out;
}

TEST(CoalescingRecovererTest, PiecesAreJoinedUpToThePieceSize) {
  struct Case {
    const char* name;
    std::vector<uint32_t> pieces;
    std::vector<uint32_t> sinkWrites;
  };
  const std::vector<Case> cases = {
      {"small clusters fill whole pieces", std::vector<uint32_t>(1100, 512), {kPiece, kPiece, 1100 * 512 - 2 * kPiece}},
      {"one small piece", {700}, {700}},
      {"an exact piece is handed on as it is", {kPiece}, {kPiece}},
      {"what is pending goes first, then the large piece", {100, kPiece + 5, 200}, {100, kPiece + 5, 200}},
      {"a piece that would overflow the pending bytes", {kPiece - 10, 20, 30}, {kPiece - 10, 50}},
      {"an empty file", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    CoalescingRecoverer coalescing(sink);
    coalescing.enterDirectory("folder", {});
    coalescing.beginFile(tree::FileInfo("a.bin", 0, tree::FileInfo::kNoTime), {"folder"});
    std::string expected;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string piece = bytesOf(c.pieces[i], int(i));
      coalescing.write(piece.data(), uint32_t(piece.size()));
      expected += piece;
    }
    coalescing.endFile();

    std::vector<std::string> events = {"dir folder", "begin a.bin"};
    for (uint32_t length : c.sinkWrites) events.push_back("write " + std::to_string(length));
    // Everything is handed on before the sink hears of the file's end.
    events.push_back("end " + std::to_string(expected.size()));
    EXPECT_EQ(sink.events, events);
    EXPECT_TRUE(sink.data == expected);
  }
}

// A run of zeros goes on at once, as a run, after what is pending: however long it
// is, it is never gathered.
TEST(CoalescingRecovererTest, ZeroRunsAreHandedOnInOrder) {
  RecordingSink sink;
  CoalescingRecoverer coalescing(sink);
  coalescing.beginFile(tree::FileInfo("sparse.bin", 0, tree::FileInfo::kNoTime), {});
  const std::string piece = bytesOf(100, 4);
  coalescing.write(piece.data(), 100);
  coalescing.writeZeros(uint64_t(1) << 53);
  coalescing.write(piece.data(), 100);
  coalescing.write(piece.data(), 100);
  coalescing.endFile();
  EXPECT_EQ(sink.events, (std::vector<std::string>{"begin sparse.bin", "write 100", "zeros 9007199254740992",
                                                   "write 200", "end 300"}));
}

TEST(CoalescingRecovererTest, AFailedFileLeavesNothingForTheNext) {
  struct Case {
    int failAt;  // the sink's write call that throws
    std::vector<std::string> events;
  };
  // The sink fails at the flush in the middle of the file, or at the one before its
  // end; either way the sink hears no end of it.
  const std::vector<Case> cases = {
      {0, {"begin bad.bin"}},
      {1, {"begin bad.bin", "write " + std::to_string(kPiece - 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    RecordingSink sink;
    sink.failAtWrite = c.failAt;
    CoalescingRecoverer coalescing(sink);
    coalescing.beginFile(tree::FileInfo("bad.bin", 0, tree::FileInfo::kNoTime), {});
    const std::string bad = bytesOf(kPiece - 1, 1);
    EXPECT_THROW(
        {
          coalescing.write(bad.data(), uint32_t(bad.size()));
          coalescing.write(bad.data(), 100);
          coalescing.write(bad.data(), 100);
          coalescing.endFile();
        },
        tree::Recoverer::Exception);
    EXPECT_EQ(sink.events, c.events);
    sink.events.clear();

    const std::string good = bytesOf(300, 2);
    coalescing.beginFile(tree::FileInfo("good.bin", 0, tree::FileInfo::kNoTime), {});
    coalescing.write(good.data(), uint32_t(good.size()));
    coalescing.endFile();
    EXPECT_EQ(sink.events, (std::vector<std::string>{"begin good.bin", "write 300", "end 300"}));
    EXPECT_TRUE(sink.data == good);
  }
}

TEST(CoalescingRecovererTest, PartCountFollowsTheSink) {
  RecordingSink sink;
  sink.partBytes = kPiece;
  CoalescingRecoverer coalescing(sink);
  coalescing.beginFile(tree::FileInfo("split.bin", 0, tree::FileInfo::kNoTime), {});
  EXPECT_EQ(coalescing.partCount(), 0);
  const std::string cluster = bytesOf(4096, 3);
  for (int i = 0; i < 64; ++i) coalescing.write(cluster.data(), uint32_t(cluster.size()));
  EXPECT_EQ(coalescing.partCount(), 0);  // nothing handed on yet
  for (int i = 0; i < 64 + 10; ++i) coalescing.write(cluster.data(), uint32_t(cluster.size()));
  EXPECT_EQ(sink.partCount(), 1);
  EXPECT_EQ(coalescing.partCount(), 1);
  coalescing.endFile();
  EXPECT_EQ(sink.partCount(), 2);
  EXPECT_EQ(coalescing.partCount(), 2);

  coalescing.beginFile(tree::FileInfo("next.bin", 0, tree::FileInfo::kNoTime), {});
  EXPECT_EQ(coalescing.partCount(), 0);
}

}  // namespace
