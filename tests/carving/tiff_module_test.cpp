// The TIFF module against files that libtiff and exiftool wrote, and against
// directories built byte by byte for what no tool writes: hostile counts, loops,
// sub-directory pointers of type IFD, maker notes and the MRW container.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "carving/module_tiff.h"
#include "devices/composite_readers.h"
#include "module_fixtures.h"
#include "tiff_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::madeBy;
using tiff_fixtures::Entry;

constexpr uint16_t kShort = 3, kLong = 4, kIfd = 13;

bool haveTools() {
  for (const char* tool : {"convert", "tiffcp", "tiffdump", "exiftool"}) {
    if (!haveTool(tool)) return false;
  }
  return true;
}

struct ToolCase {
  const char* name;
  const char* command;  // writes f.tif in a folder holding r.tif, ImageMagick's logo, and u.tif, the same uncompressed
  const char* type;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

const ToolCase kToolCases[] = {
    {"ConvertUncompressed", "cp r.tif f.tif", "tiff"},
    {"TiffcpLzwStrips", "tiffcp -c lzw -r 16 r.tif f.tif", "tiff"},
    {"TiffcpShortStrips", "tiffcp -r 2 r.tif f.tif", "tiff"},
    {"TiffcpTiles", "tiffcp -t -w 64 -l 64 r.tif f.tif", "tiff"},
    {"TiffcpTilesBigEndian", "tiffcp -B -t -w 32 -l 32 -c lzw r.tif f.tif", "tiff"},
    // exiftool rewrites the file with its directory ahead of the image data (of an
    // even length, so that no pad byte follows it).
    {"ExiftoolNikon", "exiftool -q -o f.tif -Make=NIKON '-Model=NIKON D70' -ExposureTime=1/100 u.tif", "nef"},
    {"ExiftoolCanon", "exiftool -q -o f.tif -Make=Canon '-Model=Canon EOS 5D' -ISO=100 u.tif", "cr2"},
    {"ExiftoolSonyDslr", "exiftool -q -o f.tif -Make=SONY -Model=DSLR-A700 -ISO=200 u.tif", "arw"},
    {"ExiftoolOtherMaker", "exiftool -q -o f.tif '-Make=Acme Optics' '-Model=Model One' u.tif", "tiff"},
    // Tiles behind the directory: only the tile arrays tell where the file ends.
    {"ExiftoolTilesDirectoryFirst", "tiffcp -t -w 64 -l 64 u.tif t.tif && exiftool -q -o f.tif -Software=test t.tif",
     "tiff"},
};

class TiffExactEnds : public testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "ImageMagick, libtiff-tools or exiftool is missing";
    runChecked("cd " + shellQuote(dir_.path()) + " && convert logo: -resize 50% r.tif && convert r.tif -compress none u.tif");
    file_ = madeBy(dir_, GetParam().command, "f.tif");
    ASSERT_GT(file_.size(), 1000u);
    // tiffdump reads what was written as a TIFF.
    EXPECT_NE(runChecked("tiffdump " + shellQuote(dir_.file("f.tif"))).find("Directory 0"), std::string::npos);
  }

  TempDir dir_;
  Bytes file_;
  cbr::FileModuleTiff module_;
};

TEST_P(TiffExactEnds, FileAmongNoiseComesOutWhole) {
  const Bytes next = madeBy(dir_, "convert rose: -flip n.tif", "n.tif");
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_, next}, 1818);
  const module_fixtures::Outcome outcome = module_fixtures::runModule(module_, source.bytes, source.offsets[0]);
  EXPECT_TRUE(outcome.scanned);
  ASSERT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.file.size(), file_.size());
  EXPECT_EQ(outcome.file.type(), GetParam().type);
  EXPECT_EQ(outcome.file.attributes().getByte(cbr::found_key::kRaw, 0), std::string(GetParam().type) == "tiff" ? 0 : 1);

  const module_fixtures::Outcome second = module_fixtures::runModule(module_, source.bytes, source.offsets[1]);
  ASSERT_TRUE(second.accepted);
  EXPECT_EQ(second.file.size(), next.size());
}

TEST_P(TiffExactEnds, WindowOfTheFilesSizeAndOneLess) {
  const Bytes noise = module_fixtures::seededNoise(4096, 5);
  const Bytes source = module_fixtures::join({file_, noise});
  const module_fixtures::Outcome exact = module_fixtures::runModule(module_, source, 0, file_.size());
  ASSERT_TRUE(exact.accepted);
  EXPECT_EQ(exact.file.size(), file_.size());
  const module_fixtures::Outcome cut = module_fixtures::runModule(module_, source, 0, file_.size() - 1);
  if (cut.accepted) {
    EXPECT_LE(cut.file.size(), file_.size() - 1);
  }
}

TEST_P(TiffExactEnds, CutShortNeverClaimsMore) {
  for (uint64_t length = 1; length < file_.size(); length += length < 300 ? 1 : file_.size() / 53) {
    const module_fixtures::Outcome outcome = module_fixtures::runModule(module_, file_, 0, length);
    if (outcome.accepted) {
      EXPECT_LE(outcome.file.size(), length) << length;
    } else {
      EXPECT_EQ(outcome.file, module_fixtures::record(-1, "")) << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, TiffExactEnds, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& p) { return p.param.name; });

TEST(TiffModule, BigTiffIsRefused) {
  if (!haveTools()) GTEST_SKIP() << "ImageMagick or libtiff-tools is missing";
  TempDir dir;
  const Bytes file = madeBy(dir, "convert rose: r.tif && tiffcp -8 r.tif f.tif", "f.tif");
  ASSERT_EQ(file[2], 43);
  cbr::FileModuleTiff module;
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, file);
  EXPECT_FALSE(outcome.scanned);
  EXPECT_FALSE(outcome.accepted);
}

// A 16x8 grey picture: its strip at 200, 128 bytes, ends the file at 328.
std::vector<Entry> greyImage() {
  return {{0x0100, kShort, 1, 16}, {0x0101, kShort, 1, 8}, {0x0102, kShort, 1, 8},
          {0x0103, kShort, 1, 1},  {0x0111, kLong, 1, 200}, {0x0117, kLong, 1, 128}};
}

// The grey picture's directory at 8 of a 500-byte file, with the entries of the same
// tags replaced.
Bytes greyFile(const std::vector<Entry>& replaced) {
  Bytes b = tiff_fixtures::file(500, 8);
  std::vector<Entry> entries = greyImage();
  for (const Entry& r : replaced) {
    for (Entry& e : entries) {
      if (e.tag == r.tag) e = r;
    }
  }
  tiff_fixtures::putDirectory(b, 8, entries);
  return b;
}

struct ScriptCase {
  const char* name;
  std::function<Bytes()> make;
  int64_t size;  // -1: rejected
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

std::vector<Entry> with(std::vector<Entry> entries, const std::vector<Entry>& more) {
  entries.insert(entries.end(), more.begin(), more.end());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return entries;
}

// A little JPEG head at `at`: SOI, one segment, then a frame header of `marker`.
void putJpegHead(Bytes& bytes, uint32_t at, uint8_t marker, uint16_t segmentLength) {
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, uint8_t(segmentLength >> 8), uint8_t(segmentLength), 0, 0,
                      0xFF, marker, 0, 11, 8, 0, 160, 0, 120, 3};
  std::copy(head.begin(), head.end(), bytes.begin() + at);
}

// A file whose only preview is a JPEG stream of `length` bytes at 100.
Bytes jpegPreview(uint32_t length, uint8_t marker, uint16_t segmentLength) {
  Bytes b = tiff_fixtures::file(400, 8);
  tiff_fixtures::putDirectory(b, 8, {{0x0201, kLong, 1, 100}, {0x0202, kLong, 1, length}});
  putJpegHead(b, 100, marker, segmentLength);
  return b;
}

const std::vector<ScriptCase>& scriptCases() {
  using tiff_fixtures::file;
  using tiff_fixtures::putDirectory;
  static const std::vector<ScriptCase> cases = {
      {"PlainStrip", [] { Bytes b = file(400, 8); putDirectory(b, 8, greyImage()); return b; }, 328},
      {"SubDirectoryOfTypeIfd",
       [] {
         Bytes b = file(600, 8);
         putDirectory(b, 8, with(greyImage(), {{0x014A, kIfd, 1, 100}}));
         Entry strip = {0x0111, kLong, 1, 400};
         std::vector<Entry> sub = greyImage();
         sub[4] = strip;
         putDirectory(b, 100, sub);
         return b;
       },
       528},
      {"SubDirectoryOfItself",
       [] { Bytes b = file(400, 8); putDirectory(b, 8, with(greyImage(), {{0x014A, kLong, 1, 8}})); return b; }, -1},
      {"ChainBackToItself", [] { Bytes b = file(400, 8); putDirectory(b, 8, greyImage(), 8); return b; }, -1},
      {"CountThatWouldWrapTo4Bytes",
       [] { Bytes b = file(400, 8); putDirectory(b, 8, with(greyImage(), {{0x0140, kLong, 0x40000001, 0}})); return b; },
       -1},
      {"StripCountsSumPast2To31",
       [] {
         Bytes b = greyFile({{0x0117, kLong, 2, 300}});
         writeLittleEndian32(b.data(), 300, 0x7FFFFFFF);
         writeLittleEndian32(b.data(), 304, 2);
         return b;
       },
       -1},
      {"StripOffsetPast2To31", [] { return greyFile({{0x0111, kLong, 1, 0x80000000}}); }, -1},
      // Each below 2^31, together past it.
      {"PreviewEndPast2To31",
       [] { return greyFile({{0x0111, kLong, 1, 0x40000000}, {0x0117, kLong, 1, 0x40000000}}); }, -1},
      // libtiff's way with two small strips: both arrays SHORT and inside the entries.
      {"ShortStripArraysInline",
       [] { return greyFile({{0x0111, kShort, 2, 200 | (264u << 16)}, {0x0117, kShort, 2, 64 | (64u << 16)}}); },
       328},
      // The second strip lies far behind the first: the first offset plus the sum of
  // the counts falls short of its end.
      {"StripsOutOfOrder",
       [] {
         Bytes b = greyFile({{0x0111, kLong, 2, 120}, {0x0117, kLong, 2, 128}});
         writeLittleEndian32(b.data(), 120, 200);
         writeLittleEndian32(b.data(), 124, 300);
         writeLittleEndian32(b.data(), 128, 10);
         writeLittleEndian32(b.data(), 132, 64);
         return b;
       },
       364},
      {"JpegPreviewProgressiveFrame", [] { return jpegPreview(150, 0xC2, 4); }, 250},
      {"JpegPreviewSegmentLengthBelow2", [] { return jpegPreview(150, 0xC0, 1); }, -1},
      {"JpegPreviewFrameBeyondItsLength", [] { return jpegPreview(8, 0xC0, 4); }, -1},
      {"LeafTagAfterMake",
       [] {
         Bytes b = file(400, 8);
         putDirectory(b, 8, with(greyImage(), with(tiff_fixtures::makeAndModel(b, 330, "Acme", "One"),
                                                   {{0x85FF, kLong, 1, 0}})));
         return b;
       },
       -1},
  };
  return cases;
}

class TiffScripted : public testing::TestWithParam<ScriptCase> {};

TEST_P(TiffScripted, MeasuresOrRefuses) {
  cbr::FileModuleTiff module;
  const Bytes file = GetParam().make();
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, file);
  EXPECT_TRUE(outcome.scanned);
  EXPECT_EQ(outcome.accepted, GetParam().size >= 0);
  if (outcome.accepted) {
    EXPECT_EQ(int64_t(outcome.file.size()), GetParam().size);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripted, TiffScripted, testing::ValuesIn(scriptCases()),
                         [](const testing::TestParamInfo<ScriptCase>& p) { return p.param.name; });

// The deepest walk runs within a small stack: a chain of sub-directories, each the
// only entry of the one before, down to the directory budget.
TEST(TiffModule, DeepestSubDirectoryChainFitsASmallStack) {
  Bytes b = tiff_fixtures::file(8 + 20 * 1001, 8);
  for (uint32_t i = 0; i < 1001; ++i) {
    tiff_fixtures::putDirectory(b, 8 + 20 * i, {{0x014A, kLong, 1, 8 + 20 * (i + 1)}});
  }
  struct Run {
    const Bytes* file;
    bool accepted;
  } run{&b, true};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1024 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  Run* r = static_cast<Run*>(argument);
                  cbr::FileModuleTiff module;
                  r->accepted = module_fixtures::runAlone(module, *r->file).accepted;
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_FALSE(run.accepted);
}

// Counts the reads made through it.
class CountingReader : public dt::Reader {
 public:
  explicit CountingReader(const Bytes& bytes) : bytes_(bytes) { setSize(bytes.size()); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    ++reads;
    if (!dt::rangeFits(offset, length, bytes_.size())) return false;
    std::copy(bytes_.begin() + offset, bytes_.begin() + offset + length, static_cast<uint8_t*>(buffer));
    return true;
  }
  uint64_t reads = 0;

 private:
  const Bytes& bytes_;
};

// A Canon maker note whose 1,000 entries all point at one JPEG stream, reached from
// 300 directories: the stream is measured once, not 300,000 times.
TEST(TiffModule, CanonMakerNoteStreamIsMeasuredOncePerStart) {
  Bytes b = tiff_fixtures::file(60000, 8);
  const uint32_t exif = 130, note = 200, jpeg = 12300;
  std::vector<Entry> main = with(greyImage(), tiff_fixtures::makeAndModel(b, 20000, "Canon", "Canon EOS 5D"));
  main = with(main, {{0x8769, kLong, 1, exif}});
  main[std::find_if(main.begin(), main.end(), [](const Entry& e) { return e.tag == 0x0111; }) - main.begin()].value =
      56000;
  std::vector<Entry> noteEntries(1000, Entry{0x0081, kLong, 1, jpeg});
  tiff_fixtures::putDirectory(b, note, noteEntries);
  tiff_fixtures::putDirectory(b, exif, {{0x927C, 7, 12004, note}});
  // 300 main directories in a chain, each with the EXIF pointer.
  uint32_t at = 20100;
  tiff_fixtures::putDirectory(b, 8, main, at);
  for (int i = 0; i < 299; ++i) {
    const uint32_t next = i == 298 ? 0 : at + 2 + 12 * uint32_t(main.size()) + 4;
    tiff_fixtures::putDirectory(b, at, main, next);
    at = next;
  }
  const Bytes stream = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0,
                        0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x55, 0xFF, 0xD9};
  std::copy(stream.begin(), stream.end(), b.begin() + jpeg);
  CountingReader reader(b);
  dt::ReaderReader window(&reader);
  cbr::FileModuleTiff module;
  cbr::FoundFile found;
  ASSERT_TRUE(module.analyze(window, found));
  EXPECT_EQ(found.type(), "cr2");
  EXPECT_EQ(found.size(), 56128u);
  EXPECT_LT(reader.reads, 20000u);
}

struct TypeCase {
  const char* make;
  const char* model;
  const char* type;  // null: no raw maker
};

TEST(TiffModule, TypeFromMakeAndModel) {
  const TypeCase cases[] = {
      {"NIKON CORPORATION", "D70", "nef"},   {"nikon", "x", "nef"},          {"Acme", "One", nullptr},
      {"Canon", "Canon EOS-1D", "tif"},      {"Canon", "Canon EOS-1D Mark II", "cr2"},
      {"Canon", "Canon EOS 5D", "cr2"},      {"Kodak", "DCS460", "tif"},     {"Kodak", "DCS999", "dcr"},
      {"SONY", "DSLR-A100", "arw"},          {"SONY", "DSC-R1", "sr2"},      {"SONY", "DSC-F828", "srf"},
      {"SAMSUNG TECHWIN", "Pro 815", "dng"}, {"Eastman Kodak Company", "kodak dc25 digital camera", "k25"},
      {"OLYMPUS OPTICAL CO.,LTD", "C5050Z", "orf"}, {"Leaf", "", "mos"}, {"Phase One A/S", "P45", "tif"},
  };
  for (const TypeCase& c : cases) {
    const char* type = cbr::rawExtension(c.make, c.model);
    EXPECT_EQ(std::string(type ? type : "(none)"), std::string(c.type ? c.type : "(none)")) << c.make << " " << c.model;
  }
  EXPECT_EQ(cbr::hasPrefixNoCase("SONY", "SON"), 1);
}

void writeBigEndian16(uint8_t* data, uint32_t at, uint16_t value) {
  data[at] = uint8_t(value >> 8);
  data[at + 1] = uint8_t(value);
}

void writeBigEndian32(uint8_t* data, uint32_t at, uint32_t value) {
  writeBigEndian16(data, at, uint16_t(value >> 16));
  writeBigEndian16(data, at + 2, uint16_t(value));
}

// A Minolta container: MRM block with a PRD block (height, width, bits) and a TTW
// block holding a TIFF; the raw data follows the MRM block.
Bytes mrw(uint8_t bits, bool withTtw) {
  Bytes b(2000, 0);
  const uint32_t prd = 8, ttw = prd + 8 + 24;
  const uint32_t tiffBytes = 300;
  const uint32_t mrmLength = ttw + 8 + tiffBytes - 8;
  std::copy_n("\0MRM", 4, b.begin());
  writeBigEndian32(b.data(), 4, mrmLength);
  std::copy_n("\0PRD", 4, b.begin() + prd);
  writeBigEndian32(b.data(), prd + 4, 24);
  writeBigEndian16(b.data(), prd + 16, 10);  // height
  writeBigEndian16(b.data(), prd + 18, 16);  // width
  b[prd + 24] = bits;
  std::copy_n(withTtw ? "\0TTW" : "\0XXX", 4, b.begin() + ttw);
  writeBigEndian32(b.data(), ttw + 4, tiffBytes);
  Bytes tiff = tiff_fixtures::file(tiffBytes, 8);
  tiff_fixtures::putDirectory(tiff, 8, {{0x0100, kShort, 1, 16}});
  std::copy(tiff.begin(), tiff.end(), b.begin() + ttw + 8);
  return b;
}

TEST(TiffModule, MinoltaContainer) {
  cbr::FileModuleTiff module;
  const module_fixtures::Outcome twelve = module_fixtures::runAlone(module, mrw(12, true));
  EXPECT_TRUE(twelve.scanned);
  ASSERT_TRUE(twelve.accepted);
  EXPECT_EQ(twelve.file.type(), "mrw");
  // The MRM block (348 bytes) then 16 x 10 pixels of 12 bits.
  EXPECT_EQ(twelve.file.size(), 348u + 240u);
  if (haveTool("exiftool")) {
    // exiftool reads the built container as one.
    TempDir dir;
    fixtures::writeFile(dir.file("f"), mrw(12, true));
    EXPECT_EQ(runChecked("exiftool -s3 -FileTypeExtension " + shellQuote(dir.file("f"))), "mrw\n");
  }
  EXPECT_FALSE(module_fixtures::runAlone(module, mrw(14, true)).accepted);
  EXPECT_FALSE(module_fixtures::runAlone(module, mrw(12, false)).accepted);
}

}  // namespace
