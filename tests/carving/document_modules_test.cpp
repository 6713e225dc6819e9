// The compound-document, DBX, metafile and HTML/XML modules: files built by real tools
// (gsf, msibuild) and byte by byte, checked by file(1) and olefile where they can read
// them, measured exactly among seeded noise, and refused when hostile.
#include "carving/module_dbx.h"
#include "carving/module_ole.h"
#include "carving/module_text.h"
#include "carving/module_wmf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::kSector;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string fileSays(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  fixtures::writeFile(dir.file(name), bytes);
  return runChecked("file -b " + shellQuote(dir.file(name)));
}

// ---- DBX ----------------------------------------------------------------------

Bytes dbx(uint32_t sizeField, uint64_t length) {
  Bytes out(std::max<uint64_t>(length, 128), 0);
  const uint8_t head[] = {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E,
                          0x00, 0xC0, 0x4F, 0xA3, 0x09, 0xD4, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(out.data(), head, sizeof head);
  writeLittleEndian32(out.data(), 124, sizeField);
  out.resize(length);
  return out;
}

TEST(DbxModule, FileReadsTheSizeTheModuleTakes) {
  if (!haveTool("file")) GTEST_SKIP() << "file(1) missing";
  TempDir dir;
  const Bytes store = dbx(3000, 3000);
  EXPECT_NE(fileSays(dir, "a.dbx", store).find("DBX file, message database, ~ 3000 bytes"), std::string::npos);
  cbr::FileModuleDbx module;
  EXPECT_TRUE(module.scan(store.data(), uint32_t(store.size())));
  EXPECT_EQ(module_fixtures::runAlone(module, store).file, module_fixtures::record(3000, "dbx"));
}

TEST(DbxModule, SizeFromTheHeaderToTheWindow) {
  struct Case {
    uint32_t sizeField;
    uint64_t length;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {0, 1000, false},    {127, 1000, false},  // inside the header just read
      {128, 1000, true},   {1000, 1000, true},  {1001, 1000, false},
      {0xFFFFFFFF, 1000, false}, {128, 127, false},  // the size field cannot be read
  };
  cbr::FileModuleDbx module;
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, dbx(c.sizeField, c.length));
    EXPECT_EQ(outcome.file, module_fixtures::record(c.accepted ? int64_t(c.sizeField) : -1, "dbx")) << c.sizeField;
  }
}

// ---- WMF ----------------------------------------------------------------------

Bytes metafile(uint16_t type, uint16_t headerWords, uint32_t words, uint64_t length) {
  Bytes out(std::max<uint64_t>(length, 40), 0);
  const uint8_t key[] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0};
  std::memcpy(out.data(), key, sizeof key);
  writeLittleEndian16(out.data(), 22, type);
  writeLittleEndian16(out.data(), 24, headerWords);
  writeLittleEndian32(out.data(), 28, words);
  out.resize(length);
  return out;
}

TEST(WmfModule, SizeIsThePlaceableHeaderAndTheStatedWords) {
  struct Case {
    uint16_t type;
    uint16_t headerWords;
    uint32_t words;
    int64_t size;  // -1: refused
  };
  const std::vector<Case> cases = {
      {1, 9, 1000, 2022}, {2, 9, 1000, 2022}, {1, 9, 9, 40},
      {3, 9, 1000, -1},   {1, 10, 1000, -1},  {1, 9, 8, -1},  // smaller than both headers
      {1, 9, 0, -1},
      {1, 9, 0x80000000u, -1},  // twice this wraps to 22 in 32 bits
      {1, 9, 0xFFFFFFF5u, -1},
  };
  cbr::FileModuleWmf module;
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, metafile(c.type, c.headerWords, c.words, 4096));
    EXPECT_TRUE(outcome.scanned);
    EXPECT_EQ(outcome.file, module_fixtures::record(c.size, "wmf")) << c.words;
  }
}

TEST(WmfModule, FileKnowsTheByteBuiltMetafile) {
  if (!haveTool("file")) GTEST_SKIP() << "file(1) missing";
  TempDir dir;
  EXPECT_NE(fileSays(dir, "a.wmf", metafile(1, 9, 500, 1022)).find("metafile"), std::string::npos);
}

// ---- HTML and XML -------------------------------------------------------------

TEST(TextModule, MeasuresToTheRootsClosingTag) {
  struct Case {
    const char* name;
    std::string page;
    int64_t size;  // -1: refused
    const char* type;
  };
  const std::string padding(700, 'x');
  const std::string across = "<html><body>" + std::string(512 - 12 - 3, 'y');  // "</html>" starts at 509
  const std::vector<Case> cases = {
      {"capitals then a line break", std::string("<HTML><BODY>a</BODY></HTML>\r\n\0\0", 31), 29, "html"},
      {"no line break", std::string("<HTML><BODY>a</BODY></HTML>\0\0", 29), 27, "html"},
      {"two blanks at most", "<html></html>   x", 15, "html"},
      {"begins with body", "<body>b</body></html>\n", 22, "html"},
      {"begins with title", "<title>t</title></HtMl>", 23, "html"},
      {"xml root", "<?xml version=\"1.0\"?><data>1</data>\n", 36, "xml"},
      {"xml root then tab", "<?xml version=\"1.0\"?><data\tid=\"1\">1</data>", 42, "xml"},
      {"xml root then line feed", "<?xml version=\"1.0\"?><data\nid=\"1\">1</data>", 42, "xml"},
      {"xml root then carriage return", "<?xml version=\"1.0\"?><data\rid=\"1\">1</data>", 42, "xml"},
      {"second processing instruction", "<?xml version=\"1.0\"?><?pi x?><a>1</a>", -1, "xml"},
      {"comment holding a tag", "<?xml version=\"1.0\"?><!-- <b> --><a></b>", 40, "xml"},
      {"zero byte before the tag", std::string("<html>\0</html>", 14), -1, "html"},
      {"delete byte before the tag", "<html>\x7F</html>", -1, "html"},
      {"thirteen bytes", "<?xml ?><a/>x", -1, "xml"},
      {"tag across two blocks", across + "</html>", 516, "html"},
      {"long page", "<html>" + padding + "</html>", 713, "html"},
      {"no closing tag", "<html>" + padding, -1, "html"},
  };
  cbr::FileModuleText module;
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, text(c.page));
    EXPECT_TRUE(outcome.scanned) << c.name;
    EXPECT_EQ(outcome.file, module_fixtures::record(c.size, c.type)) << c.name;
  }
}

TEST(TextModule, ScanWantsAKnownOpening) {
  cbr::FileModuleText module;
  for (const char* yes : {"<html", "<BODY", "<?XmL", "<title", "<!DOCTYPE HTML"}) {
    const Bytes b = text(yes);
    EXPECT_TRUE(module.scan(b.data(), uint32_t(b.size()))) << yes;
  }
  for (const char* no : {"<htm", "<head>", "<!doctype xml", "html"}) {
    const Bytes b = text(no);
    EXPECT_FALSE(module.scan(b.data(), uint32_t(b.size()))) << no;
  }
}

// ---- Compound files -----------------------------------------------------------

// A summary-information stream: code page 1252, a byte-string title, a save time
// and the application's name, padded to `length`.
Bytes summaryStream(const std::string& title, const std::string& application, uint64_t length = 0) {
  Bytes values;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  const uint32_t first = 8 + 8 * 4;
  auto value = [&](uint32_t id, const Bytes& v) {
    entries.push_back({id, uint32_t(first + values.size())});
    values.insert(values.end(), v.begin(), v.end());
    while (values.size() % 4 != 0) values.push_back(0);
  };
  Bytes codePage(8, 0);
  writeLittleEndian32(codePage.data(), 0, 2);
  writeLittleEndian16(codePage.data(), 4, 1252);
  value(1, codePage);
  auto byteString = [](const std::string& s) {
    Bytes v(8 + s.size() + 1, 0);
    writeLittleEndian32(v.data(), 0, 30);
    writeLittleEndian32(v.data(), 4, uint32_t(s.size() + 1));
    std::copy(s.begin(), s.end(), v.begin() + 8);
    return v;
  };
  value(2, byteString(title));
  Bytes saved(12, 0);
  writeLittleEndian32(saved.data(), 0, 64);
  writeLittleEndian64(saved.data(), 4, 132223104000000000ull);  // 2020-01-01 00:00:00 UTC
  value(13, saved);
  value(18, byteString(application));
  Bytes set(first, 0);
  writeLittleEndian32(set.data(), 0, uint32_t(first + values.size()));
  writeLittleEndian32(set.data(), 4, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    writeLittleEndian32(set.data(), uint32_t(8 + 8 * i), entries[i].first);
    writeLittleEndian32(set.data(), uint32_t(12 + 8 * i), entries[i].second);
  }
  Bytes head(48, 0);
  writeLittleEndian16(head.data(), 0, 0xFFFE);
  writeLittleEndian32(head.data(), 4, 0x00020006);
  writeLittleEndian32(head.data(), 24, 1);
  const uint8_t id[] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  std::memcpy(head.data() + 28, id, sizeof id);
  writeLittleEndian32(head.data(), 44, 48);
  Bytes out = module_fixtures::join({head, set, values});
  if (out.size() < length) out.resize(length, 0);
  return out;
}

constexpr int32_t k2020 = 1577836800;

// Packs the named streams into a compound file with gsf; olefile must read back the
// summary's title, code page and time.
Bytes packed(const TempDir& dir, const std::vector<std::pair<std::string, Bytes>>& streams, bool checkSummary) {
  std::string names;
  for (const auto& stream : streams) {
    fixtures::writeFile(dir.file(stream.first), stream.second);
    names += " " + shellQuote(stream.first);
  }
  const Bytes file = module_fixtures::madeBy(dir, "rm -f c.ole && gsf createole c.ole" + names + " >/dev/null 2>&1", "c.ole");
  if (checkSummary) {
    const std::string said = runChecked(
        "/usr/bin/python3 -c 'import olefile,sys; m=olefile.OleFileIO(sys.argv[1]).get_metadata();"
        " print(m.title.decode(\"cp1252\"), m.codepage, m.last_saved_time)' " +
        shellQuote(dir.file("c.ole")));
    EXPECT_EQ(said, "Caf\xC3\xA9 menu 1252 2020-01-01 00:00:00\n");
  }
  return file;
}

bool haveCompoundTools() {
  return haveTool("gsf") && commandStatus("/usr/bin/python3 -c 'import olefile' 2>/dev/null") == 0;
}

TEST(OleModule, GsfFilesGetTheirKindTitleAndTime) {
  if (!haveCompoundTools()) GTEST_SKIP() << "gsf or python3-olefile missing";
  TempDir dir;
  const std::string summaryName = "\x05SummaryInformation";
  const Bytes word(5000, 'w');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> streams;
    const char* type;
    bool summary;
  };
  const std::vector<Case> cases = {
      {"word stream before an Excel summary", {{"WordDocument", word}, {summaryName, summaryStream("Caf\xE9 menu", "Microsoft Excel")}}, "doc", true},
      {"summary in the mini stream", {{summaryName, summaryStream("Caf\xE9 menu", "Microsoft Excel")}}, "xls", true},
      {"summary through the FAT", {{summaryName, summaryStream("Caf\xE9 menu", "Microsoft Word 8.0", 4096)}}, "doc", true},
      {"Excel with a version", {{summaryName, summaryStream("Caf\xE9 menu", "Microsoft Excel 8.0")}}, "ole", true},
      {"no summary, no known stream", {{"Contents", word}}, "ole", false},
  };
  CountedPointer<cbr::FileModule> ole = cbr::createFileModuleOle();
  cbr::FileModule& module = *ole;
  for (const Case& c : cases) {
    const Bytes file = packed(dir, c.streams, c.summary);
    for (const auto& stream : c.streams) std::remove(dir.file(stream.first).c_str());
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, file);
    ASSERT_TRUE(outcome.scanned && outcome.accepted) << c.name;
    EXPECT_EQ(outcome.file.size(), file.size()) << c.name;
    EXPECT_EQ(outcome.file.type(), c.type) << c.name;
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), c.summary ? "Caf\xC3\xA9 menu" : "") << c.name;
    EXPECT_EQ(outcome.file.time(), c.summary ? k2020 : cbr::FoundFile::kNoTime) << c.name;
  }
}

TEST(OleModule, InstallerPackageFromMsibuild) {
  if (!haveTool("msibuild")) GTEST_SKIP() << "msitools missing";
  TempDir dir;
  const Bytes file = module_fixtures::madeBy(dir, "msibuild p.msi -s Quarvik Tester 'Intel;1033' >/dev/null", "p.msi");
  CountedPointer<cbr::FileModule> ole = cbr::createFileModuleOle();
  cbr::FileModule& module = *ole;
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, file);
  ASSERT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.file.size(), file.size());
  EXPECT_EQ(outcome.file.type(), "msi");
  EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), "Installation Database");
}

// A compound file built by hand: header, FAT in sector 0, directory in sector 1.
struct HandBuilt {
  Bytes bytes = Bytes(3 * kSector, 0);
  HandBuilt() {
    const uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(bytes.data(), signature, sizeof signature);
    writeLittleEndian16(bytes.data(), 30, 9);
    writeLittleEndian32(bytes.data(), 44, 1);
    writeLittleEndian32(bytes.data(), 48, 1);
    writeLittleEndian32(bytes.data(), 68, 0xFFFFFFFE);
    for (uint32_t i = 0; i < 109; ++i) writeLittleEndian32(bytes.data(), 76 + 4 * i, 0xFFFFFFFF);
    writeLittleEndian32(bytes.data(), 76, 0);
    for (uint32_t i = 0; i < 128; ++i) fat(i, 0xFFFFFFFF);
    fat(0, 0xFFFFFFFD);
    fat(1, 0xFFFFFFFE);
    entry(0, u"Root Entry", 5, 0xFFFFFFFE, 0);
  }
  void fat(uint32_t n, uint32_t next) { writeLittleEndian32(bytes.data(), uint32_t(kSector + 4 * n), next); }
  void entry(uint32_t i, const std::u16string& name, uint8_t type, uint32_t first, uint32_t size) {
    uint8_t* e = bytes.data() + 2 * kSector + 128 * i;
    for (size_t u = 0; u < name.size(); ++u) writeLittleEndian16(e, uint32_t(2 * u), name[u]);
    writeLittleEndian16(e, 64, uint16_t(2 * (name.size() + 1)));
    e[66] = type;
    writeLittleEndian32(e, 116, first);
    writeLittleEndian32(e, 120, size);
  }
};

TEST(OleModule, HandBuiltEnds) {
  CountedPointer<cbr::FileModule> ole = cbr::createFileModuleOle();
  cbr::FileModule& module = *ole;
  {
    HandBuilt f;  // the highest entry in use is entry 5 of the first FAT sector
    f.fat(5, 0xFFFFFFFE);
    EXPECT_EQ(module_fixtures::runAlone(module, f.bytes).file, module_fixtures::record(3584, "ole"));
  }
  {
    HandBuilt f;  // 1,601 FAT sectors: nothing loaded, no end
    writeLittleEndian32(f.bytes.data(), 44, 1601);
    EXPECT_FALSE(module_fixtures::runAlone(module, f.bytes).accepted);
  }
  {
    HandBuilt f;  // a free-sector marker as the only FAT sector must not be read as the header
    writeLittleEndian32(f.bytes.data(), 76, 0xFFFFFFFF);
    EXPECT_FALSE(module_fixtures::runAlone(module, f.bytes).accepted);
  }
  {
    HandBuilt f;  // a name 66 bytes long
    f.entry(1, u"WordDocument", 2, 0xFFFFFFFE, 0);
    writeLittleEndian16(f.bytes.data(), uint32_t(2 * kSector + 128 + 64), 66);
    EXPECT_FALSE(module_fixtures::runAlone(module, f.bytes).accepted);
  }
  {
    HandBuilt f;  // 110 FAT sectors: the last number comes from a DIFAT sector
    writeLittleEndian32(f.bytes.data(), 44, 110);
    writeLittleEndian32(f.bytes.data(), 68, 2);
    f.bytes.resize(4 * kSector, 0xFF);  // sector 2: every FAT number is "free" except the first
    writeLittleEndian32(f.bytes.data(), uint32_t(3 * kSector), 0);
    f.fat(2, 0xFFFFFFFC);
    EXPECT_EQ(module_fixtures::runAlone(module, f.bytes).file, module_fixtures::record(109 * 128 * 512 + 2048, "ole"));
  }
}

// Summary streams through the FAT (4,096 bytes and more): hostile string counts and
// chains that break off.
TEST(OleModule, HostileSummaryStreams) {
  CountedPointer<cbr::FileModule> ole = cbr::createFileModuleOle();
  cbr::FileModule& module = *ole;
  const Bytes good = summaryStream("Caf\xE9 menu", "Microsoft Excel", 4096);
  auto withSummary = [](const Bytes& summary, uint32_t sectorsInChain) {
    HandBuilt f;
    f.entry(1, u"\x0005SummaryInformation", 2, 2, uint32_t(summary.size()));
    f.bytes.resize(3 * kSector + 8 * kSector, 0);
    std::copy(summary.begin(), summary.end(), f.bytes.begin() + 3 * kSector);
    for (uint32_t s = 2; s < 10; ++s) f.fat(s, s + 1 < 2 + sectorsInChain ? s + 1 : 0xFFFFFFFE);
    return f.bytes;
  };
  {
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, withSummary(good, 8));
    EXPECT_EQ(outcome.file.type(), "xls");
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), "Caf\xC3\xA9 menu");
    EXPECT_EQ(outcome.file.time(), k2020);
  }
  {
    Bytes summary = good;  // a UTF-16 title whose count doubles past 2^32
    const uint32_t title = 48 + readLittleEndian32(summary.data(), 48 + 20);
    writeLittleEndian32(summary.data(), title, 31);
    writeLittleEndian32(summary.data(), title + 4, 0x80000001u);
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, withSummary(summary, 8));
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), "");
    EXPECT_EQ(outcome.file.type(), "xls");
  }
  {
    // The chain ends after one sector: only its 512 bytes are examined, so the
    // title inside them is read and nothing from beyond.
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, withSummary(good, 1));
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), "Caf\xC3\xA9 menu");
  }
}

// ---- Exact ends among noise ----------------------------------------------------

TEST(DocumentModules, ExactEndsAmongNoise) {
  std::vector<std::pair<const char*, Bytes>> files = {
      {"dbx", dbx(3000, 3000)},
      {"wmf", metafile(1, 9, 989, 2000)},
      {"text", text("<html><body>" + std::string(900, 'p') + "</body></html>")},
      {"text", text("<?xml version=\"1.0\"?>\n<data>" + std::string(1500, 'q') + "</data>")},
  };
  if (haveCompoundTools()) {
    TempDir dir;
    files.push_back({"ole", packed(dir, {{"WordDocument", Bytes(9000, 'w')}}, false)});
  }
  cbr::FileModules modules;
  for (const auto& f : files) {
    cbr::FileModule& module = *modules.find(f.first);
    const module_fixtures::Source source = module_fixtures::layAmongNoise({f.second, f.second}, 17);
    for (const uint64_t window : {uint64_t(f.second.size()), uint64_t(f.second.size() - 1)}) {
      const module_fixtures::Outcome outcome = module_fixtures::runModule(module, source.bytes, source.offsets[0], window);
      EXPECT_TRUE(outcome.scanned) << f.first;
      if (window == f.second.size()) {
        ASSERT_TRUE(outcome.accepted) << f.first;
        EXPECT_EQ(outcome.file.size(), f.second.size()) << f.first;
      } else if (outcome.accepted) {
        // Only compound files are counted whole beyond a short window.
        EXPECT_STREQ(f.first, "ole");
        EXPECT_EQ(outcome.file.size(), f.second.size());
      }
    }
  }
}

}  // namespace
