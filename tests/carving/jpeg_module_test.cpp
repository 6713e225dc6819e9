// The JPEG module on JPEGs built byte by byte: the entropy-coded data and its
// markers, fill bytes, the camera trailer and the multi-picture index.
#include "carving/module_jpeg.h"
#include "carving/scan_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::join;

Bytes segment(uint8_t code, const Bytes& payload) {
  Bytes out = {0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

const Bytes kStartOfImage = {0xFF, 0xD8};
const Bytes kEndOfImage = {0xFF, 0xD9};
// A JFIF header of 12 payload bytes, so that the segment behind it starts at 18.
const Bytes kApp0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1});
const Bytes kStartOfScan = segment(0xDA, {1, 1, 0, 0, 63, 0});

// Start of image, header, start of scan, the entropy-coded data; then the caller's end.
Bytes jpegWithData(const Bytes& data) { return join({kStartOfImage, kApp0, kStartOfScan, data}); }

// Bytes with no FF among them, as most entropy-coded data is.
Bytes plainData(size_t length) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = uint8_t(i % 254);
  return out;
}

module_fixtures::Outcome analyze(const Bytes& file, uint64_t maxSize = module_fixtures::kMaxSize) {
  cbr::FileModuleJpeg module;
  return module_fixtures::runAlone(module, file, maxSize);
}

TEST(JpegModule, ScanWantsStartOfImageAndAMarker) {
  cbr::FileModuleJpeg module;
  const std::vector<std::pair<Bytes, bool>> cases = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, true},  {{0xFF, 0xD8, 0xFF}, true}, {{0xFF, 0xD8, 0x00, 0xE0}, false},
      {{0xFF, 0xD9, 0xFF, 0xE0}, false}, {{0xFF, 0xD8}, false},
  };
  for (const auto& c : cases) {
    const Bytes exact = c.first;  // exactly these bytes: nothing beyond may be read
    EXPECT_EQ(module.scan(exact.data(), uint32_t(exact.size())), c.second) << exact.size();
  }
}

struct WalkCase {
  const char* name;
  Bytes file;
  uint64_t window;   // 0: the whole file
  int64_t expected;  // the size, or -1 for a rejection
};

std::vector<WalkCase> markerWalkCases() {
  // The data's first block runs from the start of scan's end to 4,096 bytes on.
  const uint64_t dataStart = jpegWithData({}).size();
  const Bytes split = join({plainData(4095), kEndOfImage});
  Bytes fillRun(5000, 0xFF);
  fillRun.push_back(0xD9);
  // Three fill bytes before the header's marker.
  const Bytes afterFill =
      join({kStartOfImage, Bytes{0xFF, 0xFF, 0xFF}, kApp0, kStartOfScan, plainData(9), kEndOfImage});
  const Bytes cut = jpegWithData(plainData(9000));
  const std::vector<WalkCase> cases = {
      {"EndOfImageIsTheWindowsLastTwoBytes", join({jpegWithData(plainData(100)), kEndOfImage}), 0,
       int64_t(dataStart + 102)},
      {"DataRunsToTheWindowsEnd", cut, 0, -1},
      {"DataRunsToTheWindowsEndOverManyBlocks", join({cut, kEndOfImage}), cut.size() + 1, -1},
      {"MarkerSplitBetweenTwoBlocks", jpegWithData(split), 0, int64_t(dataStart + split.size())},
      {"StuffedBytesAndRestartMarkersAreData",
       jpegWithData({0x12, 0xFF, 0x00, 0xFF, 0xD0, 0x34, 0xFF, 0xD7, 0xFF, 0x00, 0xFF, 0xD9}), 0,
       int64_t(dataStart + 12)},
      {"FillBytesBeforeTheEndOfImage", jpegWithData({0x12, 0xFF, 0xFF, 0xFF, 0xD9}), 0, int64_t(dataStart + 5)},
      {"FillBytesRunOverBlocks", jpegWithData(fillRun), 0, int64_t(dataStart + fillRun.size())},
      {"FillBytesBeforeASegment", afterFill, 0, int64_t(afterFill.size())},
      {"FillBytesUpToTheWindowsEnd", jpegWithData({0x12, 0xFF, 0xFF, 0xFF}), 0, -1},
      {"SegmentLengthZero", join({kStartOfImage, Bytes{0xFF, 0xE1, 0, 0}, kEndOfImage}), 0, -1},
      {"SegmentLengthOne", join({kStartOfImage, Bytes{0xFF, 0xE1, 0, 1}, kEndOfImage}), 0, -1},
      {"SegmentBeyondTheWindow", join({kStartOfImage, Bytes{0xFF, 0xE1, 0xFF, 0xFF}, kEndOfImage}), 0, -1},
      {"NoMarkerAfterASegment", join({kStartOfImage, kApp0, Bytes{0x12, 0xFF, 0xD9}}), 0, -1},
      {"StartOfScanWithNoDataAfterIt", join({kStartOfImage, kStartOfScan}), 0, -1},
  };
  return cases;
}

TEST(JpegModule, MarkerWalk) {
  for (const WalkCase& c : markerWalkCases()) {
    const module_fixtures::Outcome outcome = analyze(c.file, c.window ? c.window : module_fixtures::kMaxSize);
    EXPECT_EQ(outcome.accepted, c.expected >= 0) << c.name;
    EXPECT_EQ(outcome.file, module_fixtures::record(c.expected, "jpeg")) << c.name;
  }
}

// A source that holds its bytes in memory and shows them in pieces of a fixed
// length, as the deep scan's read-ahead does, so that markers fall across pieces.
class ViewingReader : public fixtures::MemoryReader {
 public:
  ViewingReader(const Bytes& bytes, uint64_t piece) : MemoryReader(bytes), piece_(piece) {}
  const uint8_t* view(uint64_t offset, uint64_t wanted, uint64_t& got) override {
    if (offset >= size()) return nullptr;
    got = std::min(wanted, piece_ - offset % piece_);
    return bytes().data() + offset;
  }

 private:
  uint64_t piece_;
};

// The walk over bytes shown in place ends where it ends over bytes read, whichever
// byte a piece ends on, and reads none of the entropy-coded data.
TEST(JpegModule, MarkerWalkOverBytesShownInPlace) {
  for (const uint64_t piece : {1u, 2u, 3u, 4096u}) {
    for (const WalkCase& c : markerWalkCases()) {
      ViewingReader source(c.file, piece);
      cbr::ScanWindow window(source);
      ASSERT_TRUE(window.setWindow(0, c.window ? c.window : module_fixtures::kMaxSize));
      cbr::FileModuleJpeg module;
      cbr::FoundFile file;
      EXPECT_EQ(module.analyze(window, file), c.expected >= 0) << c.name << ' ' << piece;
      EXPECT_EQ(file, module_fixtures::record(c.expected, "jpeg")) << c.name << ' ' << piece;
    }
  }
  const Bytes large = join({jpegWithData(plainData(1 << 20)), kEndOfImage});
  ViewingReader source(large, 256 * 1024);
  cbr::ScanWindow window(source);
  ASSERT_TRUE(window.setWindow(0, large.size()));
  cbr::FileModuleJpeg module;
  cbr::FoundFile file;
  ASSERT_TRUE(module.analyze(window, file));
  EXPECT_EQ(file.size(), large.size());
  uint64_t read = 0;
  for (const fixtures::ReadCall& call : source.calls) read += call.length;
  EXPECT_LT(read, 64u);
}

Bytes trailer(bool marked) {
  Bytes out(2060, 0x33);
  if (marked) std::copy_n("cbipcbbl", 8, out.end() - 8);
  return out;
}

TEST(JpegModule, CameraTrailerCountsOnlyWithItsMark) {
  const Bytes jpeg = join({jpegWithData(plainData(50)), kEndOfImage});
  EXPECT_EQ(analyze(join({jpeg, trailer(true)})).file.size(), jpeg.size() + 2060);
  EXPECT_EQ(analyze(join({jpeg, trailer(false)})).file.size(), jpeg.size());
  // A window one byte short of the trailer does not see it.
  EXPECT_EQ(analyze(join({jpeg, trailer(true)}), jpeg.size() + 2059).file.size(), jpeg.size());
}

// ---- The multi-picture index ----

using jpeg_fixtures::Picture;

// A JPEG whose APP2 payload starts at 22, then a scan and the end of image, in a
// source of `sourceSize` bytes.
Bytes withApp2(const Bytes& payload, uint64_t sourceSize = 0) {
  Bytes file =
      join({kStartOfImage, kApp0, jpeg_fixtures::app2Segment(payload), kStartOfScan, plainData(20), kEndOfImage});
  if (file.size() < sourceSize) file.resize(sourceSize, 0x5A);
  return file;
}

// The end of image of withApp2, where a file without a usable index ends.
uint64_t endOfImage(const Bytes& payload) { return withApp2(payload).size(); }

constexpr uint32_t kStereo = jpeg_fixtures::kDisparity;
constexpr uint32_t kPreview = jpeg_fixtures::kLargeThumbnail;
constexpr uint64_t kPayloadAt = 22;

struct IndexCase {
  const char* name;
  Bytes payload;
  uint64_t source;   // the source's (and window's) size; 0: the file alone
  int64_t expected;  // the size, or -1 for the end of image
  const char* type;
};

Bytes twoPictures(uint32_t secondType, uint32_t offset, uint32_t size, bool little = true) {
  return jpeg_fixtures::mpfPayload({{jpeg_fixtures::kRepresentative | secondType, 1000, 0}, {secondType, size, offset}},
                                   little);
}

// The index with one 32-bit field of the MP Entry directory entry replaced.
Bytes withField(Bytes payload, uint32_t at, uint32_t value) {
  if (payload.size() >= at + 4) writeLittleEndian32(payload.data(), at, value);
  return payload;
}

TEST(JpegModule, MultiPictureIndex) {
  const Bytes stereo = twoPictures(kStereo, 100000, 50000);
  const uint64_t end = kPayloadAt + 4 + 100000 + 50000;
  Bytes short49 = stereo;
  short49.resize(49);
  const Bytes wrongTag = withField(stereo, 38, 0x0007B001);  // tag B001, type 7
  const uint64_t payloadEnd = kPayloadAt + stereo.size();
  // Huge counts that wrap 32 bits: the list offset (50) plus the count lands inside.
  const Bytes hugeCount = withField(stereo, 42, 0xFFFFFFF0);
  Bytes padded = stereo;
  padded.resize(1024, 0);
  Bytes tooLong = stereo;
  tooLong.resize(1025, 0);
  const std::vector<IndexCase> cases = {
      {"StereoPair", stereo, 200000, int64_t(end), "mpo"},
      {"StereoPairBigEndian", twoPictures(kStereo, 100000, 50000, false), 200000, int64_t(end), "mpo"},
      {"PanoramaFrames", twoPictures(jpeg_fixtures::kPanorama, 100000, 50000), 200000, int64_t(end), "mpo"},
      {"LargePreviewStaysJpegAtTheSameSize", twoPictures(kPreview, 100000, 50000), 200000, int64_t(end), "jpeg"},
      {"FullHdPreviewStaysJpeg", twoPictures(jpeg_fixtures::kLargeThumbnailHd, 100000, 50000), 200000, int64_t(end),
       "jpeg"},
      {"EndIsTheWindowsLastByte", stereo, end, int64_t(end), "mpo"},
      {"EndBeyondTheWindow", stereo, end - 1, -1, "jpeg"},
      {"EndInsideTheSegment", twoPictures(kStereo, 10, uint32_t(stereo.size() - 4 - 10)), 0, -1, "jpeg"},
      {"EndJustBehindTheSegment", twoPictures(kStereo, 10, uint32_t(stereo.size() - 4 - 9)), 0, int64_t(payloadEnd + 1),
       "mpo"},
      {"PayloadOf49Bytes", short49, 200000, -1, "jpeg"},
      {"PayloadOf1024Bytes", padded, 200000, int64_t(end), "mpo"},
      {"PayloadOver1024Bytes", tooLong, 200000, -1, "jpeg"},
      {"NotTheMpEntryTag", wrongTag, 200000, -1, "jpeg"},
      {"NotUndefinedType", withField(stereo, 40, 0x00200004), 200000, -1, "jpeg"},
      {"CountNotWholeEntries", withField(stereo, 42, 33), 200000, -1, "jpeg"},
      {"HugeCount", hugeCount, 200000, -1, "jpeg"},
      {"HugeListOffset", withField(stereo, 46, 0xFFFFFFF0), 200000, -1, "jpeg"},
      {"NoPictureButThisOne", jpeg_fixtures::mpfPayload({{kStereo, 1000, 0}}, true), 200000, -1, "jpeg"},
      {"NoPictureAtAll", withField(stereo, 42, 0), 200000, -1, "jpeg"},
      {"UnknownByteOrder", withField(stereo, 4, 0x002A4949 ^ 0x0000FF00), 200000, -1, "jpeg"},
      {"NotMpf", withField(stereo, 0, 0x00465058), 200000, -1, "jpeg"},
  };
  for (const IndexCase& c : cases) {
    const Bytes file = withApp2(c.payload, c.source);
    const module_fixtures::Outcome outcome = analyze(file);
    ASSERT_TRUE(outcome.accepted) << c.name;
    EXPECT_EQ(outcome.file.size(), c.expected < 0 ? endOfImage(c.payload) : uint64_t(c.expected)) << c.name;
    EXPECT_EQ(outcome.file.type(), c.type) << c.name;
  }
}

TEST(JpegModule, MultiPictureEndTakesTheTrailer) {
  const Bytes payload = twoPictures(kStereo, 100000, 50000);
  const uint64_t end = kPayloadAt + 4 + 100000 + 50000;
  Bytes file = withApp2(payload, end);
  const Bytes marked = trailer(true);
  file.insert(file.end(), marked.begin(), marked.end());
  EXPECT_EQ(analyze(file).file.size(), end + 2060);
}

TEST(JpegModule, ReadMpfEndTakesTheLargestEnd) {
  // Pictures listed out of order; the one at offset 0 is the file itself and ends nothing.
  const Bytes payload = jpeg_fixtures::mpfPayload(
      {{kStereo, 900000, 0}, {kStereo, 300, 5000}, {kStereo, 100, 4000}, {kStereo, 10, 5100}}, false);
  const Bytes file = withApp2(payload, 10000);
  fixtures::MemoryReader window(file);
  cbr::FileModuleJpeg::MpfEnd result;
  ASSERT_TRUE(cbr::FileModuleJpeg::readMpfEnd(window, kPayloadAt, int64_t(payload.size()), result));
  EXPECT_EQ(result.end, kPayloadAt + 4 + 5300);
  EXPECT_TRUE(result.multiFrame);
  // A length the segment cannot have is no index, and nothing is read.
  for (int64_t length : {int64_t(-1), int64_t(49), int64_t(1025), INT64_MIN}) {
    window.calls.clear();
    EXPECT_FALSE(cbr::FileModuleJpeg::readMpfEnd(window, kPayloadAt, length, result)) << length;
    EXPECT_TRUE(window.calls.empty()) << length;
  }
}

}  // namespace
