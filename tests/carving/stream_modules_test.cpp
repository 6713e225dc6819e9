// The MPEG, MTS and MXF modules: streams built byte by byte for the rules on where a
// stream ends, and the bytes ffmpeg writes laid among noise, which must come out
// exactly as they went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "carving/file_module.h"
#include "carving/module_mpeg.h"
#include "carving/module_mts.h"
#include "carving/module_mxf.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::madeBy;

constexpr uint64_t kMiB = 1024 * 1024;

// A source of zeros of any size, with a few runs of bytes laid over it, so that
// streams of many megabytes need no memory of their size.
class SparseReader : public dt::Reader {
 public:
  explicit SparseReader(uint64_t size) { setSize(size); }
  void put(uint64_t offset, const Bytes& bytes) { runs_.emplace_back(offset, bytes); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::fill(out, out + length, 0);
    for (const auto& run : runs_) {
      for (uint64_t i = 0; i < run.second.size(); ++i) {
        const uint64_t at = run.first + i;
        if (at >= offset && at < offset + length) out[at - offset] = run.second[i];
      }
    }
    return true;
  }

 private:
  std::vector<std::pair<uint64_t, Bytes>> runs_;
};

// What the module makes of the sparse source through a window of windowSize bytes
// from 0: the size, or -1 when it rejects (leaving the record as it came).
int64_t measure(cbr::FileModule& module, SparseReader& source, uint64_t windowSize) {
  dt::ReaderReader window(&source);
  EXPECT_TRUE(window.setWindow(0, windowSize));
  cbr::FoundFile file;
  if (!module.analyze(window, file)) {
    EXPECT_EQ(file, cbr::FoundFile());
    return -1;
  }
  return int64_t(file.size());
}

const Bytes kSequenceHeader = {0, 0, 1, 0xB3};
const Bytes kSequenceEnd = {0, 0, 1, 0xB7};
const Bytes kPackHeader = {0, 0, 1, 0xBA};
const Bytes kProgramEnd = {0, 0, 1, 0xB9};

struct MpegCase {
  const char* name;
  Bytes first;                                // at 0
  std::vector<std::pair<uint64_t, Bytes>> more;  // further start codes
  uint64_t sourceSize;
  uint64_t windowSize;
  int64_t expected;  // -1: rejected
};

void PrintTo(const MpegCase& c, std::ostream* out) { *out << c.name; }

class MpegStreams : public testing::TestWithParam<MpegCase> {};

TEST_P(MpegStreams, EndAsTheStartCodesSay) {
  const MpegCase& c = GetParam();
  SparseReader source(c.sourceSize);
  source.put(0, c.first);
  for (const auto& code : c.more) source.put(code.first, code.second);
  cbr::FileModuleMpeg module;
  EXPECT_EQ(measure(module, source, c.windowSize), c.expected);
}

// Pack headers every 500,000 bytes up to `last`, as a stream carries them.
std::vector<std::pair<uint64_t, Bytes>> everyHalfMillion(uint64_t last) {
  std::vector<std::pair<uint64_t, Bytes>> codes;
  for (uint64_t at = 500000; at <= last; at += 500000) codes.emplace_back(at, kPackHeader);
  return codes;
}

const MpegCase kMpegCases[] = {
    // A program end does not end a video stream; its sequence end does.
    {"SequenceEnd", kSequenceHeader, {{1000, kProgramEnd}, {2000000, kSequenceEnd}}, 3000000, 3000000, 2000004},
    {"ProgramEnd", kPackHeader, {{1000, kSequenceEnd}, {2000000, kProgramEnd}}, 3000000, 3000000, 2000004},
    // Without an end code: 1 MiB behind the last start code, or the window's end.
    {"NoEndCodeLargeWindow", kPackHeader, everyHalfMillion(5000000), 100000000, 100000000, 6048576},
    {"NoEndCodeWindowEnds", kPackHeader, everyHalfMillion(5000000), 5500000, 5500000, 5500000},
    {"NoEndCodeSmallWindow", kPackHeader, {{400000, kPackHeader}}, 500000, 500000, -1},
    // Start codes so far apart that the stream is taken to end before the second.
    {"GapLongerThanAMebibyte", kPackHeader, {{2 * kMiB + 10, kProgramEnd}}, 4 * kMiB, 4 * kMiB, int64_t(kMiB)},
    // An end code across the seam of two blocks, each byte position of it.
    {"EndCodeAcrossBlocksBy1", kPackHeader, {{kMiB - 1, kProgramEnd}}, 3 * kMiB, 3 * kMiB, int64_t(kMiB + 3)},
    {"EndCodeAcrossBlocksBy2", kPackHeader, {{kMiB - 2, kProgramEnd}}, 3 * kMiB, 3 * kMiB, int64_t(kMiB + 2)},
    {"EndCodeAcrossBlocksBy3", kPackHeader, {{kMiB - 3, kProgramEnd}}, 3 * kMiB, 3 * kMiB, int64_t(kMiB + 1)},
    {"EndCodeLastInWindow", kPackHeader, {{2 * kMiB - 4, kProgramEnd}}, 2 * kMiB, 2 * kMiB, int64_t(2 * kMiB)},
    // A window too short for a start code at all.
    {"TinyWindow", kPackHeader, {}, 3, 3, -1},
};

INSTANTIATE_TEST_SUITE_P(Built, MpegStreams, testing::ValuesIn(kMpegCases),
                         [](const testing::TestParamInfo<MpegCase>& p) { return std::string(p.param.name); });

// A transport stream of 192-byte packets: time stamp, then the 4 header bytes.
Bytes packet(std::initializer_list<uint8_t> header) {
  Bytes bytes(192, 0x55);
  std::copy(header.begin(), header.end(), bytes.begin() + 4);
  return bytes;
}
const Bytes kFirstTable = packet({0x47, 0x40, 0x00, 0x10});
const Bytes kPayload = packet({0x47, 0x01, 0x00, 0x11});
const Bytes kNull = packet({0x47, 0x1F, 0xFF, 0x10});

struct MtsCase {
  const char* name;
  std::vector<std::pair<int, Bytes>> runs;  // counts of packets, in order
  int64_t expected;
  bool followed = true;  // other data follows; else the stream ends the source
};

void PrintTo(const MtsCase& c, std::ostream* out) { *out << c.name; }

class MtsStreams : public testing::TestWithParam<MtsCase> {};

TEST_P(MtsStreams, EndWhereThePacketsEnd) {
  Bytes stream;
  for (const auto& run : GetParam().runs) {
    for (int i = 0; i < run.first; ++i) stream.insert(stream.end(), run.second.begin(), run.second.end());
  }
  if (GetParam().followed) {
    const Bytes tail = Bytes(4096, 0x33);
    stream.insert(stream.end(), tail.begin(), tail.end());
  }
  cbr::FileModuleMts module;
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, stream);
  EXPECT_TRUE(outcome.scanned);
  EXPECT_EQ(outcome.file, module_fixtures::record(GetParam().expected, "mts"));
}

const MtsCase kMtsCases[] = {
    {"FourHundredPackets", {{1, kFirstTable}, {399, kPayload}}, 76800},
    {"TooShort", {{1, kFirstTable}, {340, kPayload}}, -1},
    {"JustLongEnough", {{1, kFirstTable}, {341, kPayload}}, 65664},
    {"EndsBehindNullRun", {{1, kFirstTable}, {399, kPayload}, {20, kNull}, {30, kPayload}}, 420 * 192},
    {"OneNullEndsIt", {{1, kFirstTable}, {399, kPayload}, {1, kNull}, {30, kPayload}}, 401 * 192},
    // The last packet is the last byte of the source.
    {"PacketsToTheEnd", {{1, kFirstTable}, {399, kPayload}}, 76800, false},
    {"NullRunToTheEnd", {{1, kFirstTable}, {399, kPayload}, {20, kNull}}, 420 * 192, false},
};

INSTANTIATE_TEST_SUITE_P(Built, MtsStreams, testing::ValuesIn(kMtsCases),
                         [](const testing::TestParamInfo<MtsCase>& p) { return std::string(p.param.name); });

TEST(MtsModule, ScanKnowsBothFirstTables) {
  cbr::FileModuleMts module;
  Bytes sector(512, 0);
  for (const auto& header : std::vector<std::pair<Bytes, bool>>{{{0x47, 0x40, 0x00, 0x10}, true},
                                                                {{0x47, 0x40, 0x11, 0x10}, true},
                                                                {{0x47, 0x40, 0x00, 0x11}, false},
                                                                {{0x47, 0x41, 0x00, 0x10}, false}}) {
    std::copy(header.first.begin(), header.first.end(), sector.begin() + 4);
    EXPECT_EQ(module.scan(sector.data(), uint32_t(sector.size())), header.second);
  }
}

// An MXF triplet: a key with the registry's prefix and the given byte 13 (and
// partition-pack bytes where `pack`), the length bytes as given, then the value.
Bytes triplet(uint8_t kind, Bytes length, uint64_t valueBytes, bool pack = true) {
  Bytes bytes = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, 0x04, 0x00};
  if (!pack) bytes[4] = 0x01;
  bytes.insert(bytes.end(), length.begin(), length.end());
  bytes.insert(bytes.end(), valueBytes, 0x22);
  return bytes;
}
constexpr uint8_t kHeader = 0x02, kBody = 0x03, kFooter = 0x04, kRip = 0x11, kOther = 0x7F;

struct MxfCase {
  const char* name;
  std::vector<Bytes> triplets;
  int64_t expected;
};

void PrintTo(const MxfCase& c, std::ostream* out) { *out << c.name; }

class MxfFiles : public testing::TestWithParam<MxfCase> {};

TEST_P(MxfFiles, WalkTheTriplets) {
  Bytes file;
  for (const Bytes& t : GetParam().triplets) file.insert(file.end(), t.begin(), t.end());
  file.insert(file.end(), 64, 0x00);  // no key follows
  cbr::FileModuleMxf module;
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, file);
  EXPECT_TRUE(outcome.scanned);
  EXPECT_EQ(outcome.file, module_fixtures::record(GetParam().expected, "mxf"));
}

const MxfCase kMxfCases[] = {
    {"ShortForm", {triplet(kHeader, {0x10}, 16)}, 33},
    {"ThreeLengthBytes", {triplet(kHeader, {0x83, 0x00, 0x01, 0x00}, 256)}, 276},
    {"OneLengthByte", {triplet(kHeader, {0x81, 0x90}, 0x90)}, 16 + 2 + 0x90},
    {"TwoLengthBytes", {triplet(kHeader, {0x82, 0x01, 0x02}, 0x102)}, 16 + 3 + 0x102},
    {"FourLengthBytes", {triplet(kHeader, {0x84, 0, 0, 0, 0x20}, 0x20)}, 16 + 5 + 0x20},
    {"EightLengthBytes", {triplet(kHeader, {0x88, 0, 0, 0, 0, 0, 0, 0, 0x30}, 0x30)}, 16 + 9 + 0x30},
    {"IndefiniteLengthRejects", {triplet(kHeader, {0x80}, 0)}, -1},
    {"NineLengthBytesReject", {triplet(kHeader, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1)}, -1},
    {"LengthThatWrapsRejects",
     {triplet(kHeader, {0x10}, 16), triplet(kOther, {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 0)},
     -1},
    // The last value is counted whole even past the window's end.
    {"LastValuePastTheEnd", {triplet(kHeader, {0x10}, 16), triplet(kOther, {0x83, 0x01, 0x00, 0x00}, 0)},
     33 + 20 + 0x10000},
    // Clips back to back: the random index pack ends the first, a second header
    // partition pack begins the next.
    {"StopsBehindRandomIndex",
     {triplet(kHeader, {0x10}, 16), triplet(kFooter, {0x10}, 16), triplet(kRip, {0x04}, 4),
      triplet(kHeader, {0x10}, 16)},
     33 + 33 + 21},
    // Whatever follows the random index pack is not the clip's.
    {"StopsBehindRandomIndexBeforeABody",
     {triplet(kHeader, {0x10}, 16), triplet(kRip, {0x04}, 4), triplet(kBody, {0x10}, 16)}, 33 + 21},
    {"StopsBehindRandomIndexBeforeAnyTriplet",
     {triplet(kHeader, {0x10}, 16), triplet(kRip, {0x04}, 4), triplet(kOther, {0x10}, 16, false)}, 33 + 21},
    {"StopsBeforeNextHeader",
     {triplet(kHeader, {0x10}, 16), triplet(kBody, {0x10}, 16), triplet(kHeader, {0x10}, 16)}, 66},
    // Keys that only look alike in byte 13 are no packs.
    {"OtherKeysGoOn", {triplet(kHeader, {0x10}, 16), triplet(kHeader, {0x01}, 1, false), triplet(kRip, {0x01}, 1, false)},
     33 + 18 + 18},
};

INSTANTIATE_TEST_SUITE_P(Built, MxfFiles, testing::ValuesIn(kMxfCases),
                         [](const testing::TestParamInfo<MxfCase>& p) { return std::string(p.param.name); });

// Files that ffmpeg writes, each ending on a code or pack the module stops at.
struct ToolCase {
  const char* name;
  const char* module;  // as the patterns file names it
  const char* type;
  std::function<Bytes(const TempDir&)> make;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

// Two seconds of ffmpeg's test picture (and a tone, where the container takes one),
// checked by ffprobe, with `append` after it.
std::function<Bytes(const TempDir&)> ffmpeg(const std::string& options, const std::string& name,
                                            const std::string& probedAs, Bytes append = {}) {
  return [=](const TempDir& dir) {
    Bytes file = madeBy(dir,
                        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i "
                        "sine=frequency=440:sample_rate=48000 -t 2 " +
                            options + " " + name,
                        name);
    EXPECT_EQ(runChecked("ffprobe -v error -show_entries format=format_name -of csv=p=0 " +
                         shellQuote(dir.file(name))),
              probedAs + "\n");
    file.insert(file.end(), append.begin(), append.end());
    return file;
  };
}

const std::vector<ToolCase>& toolCases() {
  static const std::vector<ToolCase> cases = {
      {"MpegProgramStream", "mpeg", "mpeg", ffmpeg("-c:v mpeg1video -c:a mp2", "f.mpg", "mpeg", kProgramEnd)},
      {"Vob", "mpg", "mpeg", ffmpeg("-c:v mpeg2video -c:a mp2 -f vob", "f.vob", "mpeg", kProgramEnd)},
      {"Mpeg1Video", "m1v", "mpeg", ffmpeg("-map 0:v -c:v mpeg1video -f mpeg1video", "f.m1v", "mpegvideo", kSequenceEnd)},
      {"Mpeg2Video", "m2v", "mpeg", ffmpeg("-map 0:v -c:v mpeg2video -f mpeg2video", "f.m2v", "mpegvideo", kSequenceEnd)},
      {"M2ts", "mts", "mts", ffmpeg("-c:v mpeg2video -c:a mp2 -f mpegts -mpegts_m2ts_mode 1", "f.m2ts", "mpegts")},
      {"Mxf", "mxf", "mxf", ffmpeg("-c:v mpeg2video -c:a pcm_s16le", "f.mxf", "mxf")},
      {"MxfD10", "mxf", "mxf",
       ffmpeg("-map 0:v -vf scale=720:608,setfield=tff -r 25 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30000k "
              "-minrate 30000k -maxrate 30000k -bufsize 1200000 -rc_init_occupancy 1200000 -flags +ildct+low_delay "
              "-qmax 12 -frames:v 10 -f mxf_d10",
              "f.mxf", "mxf")},
      {"MxfOpAtom", "mxf", "mxf", ffmpeg("-map 0:v -c:v mpeg2video -f mxf_opatom", "f.mxf", "mxf")},
  };
  return cases;
}

class StreamExactEnds : public module_fixtures::ExactEndsTest<ToolCase> {
 protected:
  void SetUp() override {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is missing";
    prepare(GetParam().make(dir_), 65536, GetParam().module);
  }
};

TEST_P(StreamExactEnds, FileAmongNoiseComesOutWhole) {
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_, file_}, 4321);
  for (uint64_t offset : source.offsets) {
    const module_fixtures::Outcome outcome = module_fixtures::runModule(*module_, source.bytes, offset);
    EXPECT_TRUE(outcome.scanned);
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.file, module_fixtures::record(int64_t(file_.size()), GetParam().type));
    ASSERT_LE(outcome.file.size(), source.bytes.size() - offset);
    EXPECT_TRUE(Bytes(source.bytes.begin() + offset, source.bytes.begin() + offset + outcome.file.size()) == file_);
  }
}

TEST_P(StreamExactEnds, WindowOfTheFilesSizeAndOneLess) {
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_}, 99);
  const uint64_t offset = source.offsets[0];
  const module_fixtures::Outcome exact = module_fixtures::runModule(*module_, source.bytes, offset, file_.size());
  ASSERT_TRUE(exact.accepted);
  EXPECT_EQ(exact.file.size(), file_.size());

  const module_fixtures::Outcome cut = module_fixtures::runModule(*module_, source.bytes, offset, file_.size() - 1);
  // Only MXF counts its last value whole past the window.
  if (cut.accepted) {
    EXPECT_LE(cut.file.size(), std::string(GetParam().type) == "mxf" ? file_.size() : file_.size() - 1);
  }
}

TEST_P(StreamExactEnds, CutShortNeverClaimsMore) {
  const bool mxf = std::string(GetParam().type) == "mxf";
  for (uint64_t length = 1; length < file_.size(); length += file_.size() / 61 + 1) {
    const module_fixtures::Outcome outcome = module_fixtures::runModule(*module_, file_, 0, length);
    if (!outcome.accepted) {
      EXPECT_EQ(outcome.file, module_fixtures::record(-1, "")) << length;
    } else if (!mxf) {
      EXPECT_LE(outcome.file.size(), length) << length;
    } else {
      EXPECT_LE(outcome.file.size(), file_.size()) << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, StreamExactEnds, testing::ValuesIn(toolCases()),
                         [](const testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

// ffmpeg writes program streams without an end code: they end 1 MiB behind their
// last start code, here where the zeros behind them have run that far.
TEST(MpegModule, ProgramStreamWithoutEndCodeEndsAMebibyteBehindItsLastStartCode) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
  TempDir dir;
  for (const char* format : {"mpeg", "vob"}) {
    const std::string name = std::string("f.") + format;
    Bytes file = madeBy(dir,
                        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video -f " +
                            std::string(format) + " " + name,
                        name);
    ASSERT_GT(file.size(), 4u);
    const std::string bytes(file.begin(), file.end());
    ASSERT_EQ(bytes.find(std::string("\0\0\1\xB9", 4)), std::string::npos);
    const uint64_t last = bytes.rfind(std::string("\0\0\1", 3));
    file.resize(file.size() + 2 * kMiB, 0);
    cbr::FileModuleMpeg module;
    EXPECT_EQ(module_fixtures::runAlone(module, file).file, module_fixtures::record(int64_t(last + kMiB), "mpeg"))
        << format;
  }
}

// Two clips back to back, the second right behind the first: each comes out alone,
// with its random index pack and without it.
TEST(MxfModule, ClipsBackToBackAreMeasuredOneByOne) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
  TempDir dir;
  const Bytes first = madeBy(dir, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144 -t 1 -c:v mpeg2video a.mxf",
                             "a.mxf");
  const Bytes second = madeBy(
      dir, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144 -t 2 -c:v mpeg2video b.mxf", "b.mxf");
  // The random index pack ends with the count of its own bytes.
  ASSERT_GT(first.size(), 4u);
  const uint64_t ripBytes = uint64_t(first[first.size() - 4]) << 24 | uint64_t(first[first.size() - 3]) << 16 |
                            uint64_t(first[first.size() - 2]) << 8 | first[first.size() - 1];
  ASSERT_LT(ripBytes, first.size());
  const Bytes withoutIndex(first.begin(), first.end() - int64_t(ripBytes));
  cbr::FileModuleMxf module;
  for (const Bytes& clip : {first, withoutIndex}) {
    const Bytes both = module_fixtures::join({clip, second, Bytes(100, 0)});
    EXPECT_EQ(module_fixtures::runAlone(module, both).file, module_fixtures::record(int64_t(clip.size()), "mxf"));
    EXPECT_EQ(module_fixtures::runModule(module, both, clip.size()).file,
              module_fixtures::record(int64_t(second.size()), "mxf"));
  }
}

}  // namespace
