// The archive modules against archives that real tools wrote or read back: each lies at
// a sector among seeded noise and must be measured to its last byte; cut short, each
// module must keep to its rule; hostile lengths must neither wrap nor stall a walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "carving/file_module.h"
#include "carving/module_arj.h"
#include "carving/module_lzh.h"
#include "carving/module_rar.h"
#include "carving/module_zip.h"
#include "foundation/byte_order.h"
#include "module_fixtures.h"

namespace {

using archive_fixtures::Entry;
using module_fixtures::Bytes;
using module_fixtures::madeBy;

// Serves twice: as the mark for "refused" in the case tables and as the size that a refused
// outcome's record carries.
constexpr int64_t kRejected = -1;

// Any type not named here gets the ZIP module, so a further type needs its own line above the last
// return.
std::unique_ptr<cbr::FileModule> moduleFor(const std::string& type) {
  if (type == "arj") return std::make_unique<cbr::FileModuleArj>();
  if (type == "lzh") return std::make_unique<cbr::FileModuleLzh>();
  if (type == "rar") return std::make_unique<cbr::FileModuleRar>();
  return std::make_unique<cbr::FileModuleZip>();
}

// Two files for the archives: a short text and 3,000 bytes of noise.
void writeInputs(const TempDir& dir, size_t noiseBytes = 3000) {
  fixtures::writeFile(dir.file("a.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  fixtures::writeFile(dir.file("r.bin"), module_fixtures::seededNoise(noiseBytes, 5));
}

// Called afresh both to build an archive and to check what was unpacked; the fixed seed makes the
// noise the same each time.
std::vector<Entry> entries() {
  return {{"a.txt", {'h', 'e', 'l', 'l', 'o', '\n'}}, {"b.bin", module_fixtures::seededNoise(3000, 5)}};
}

// One archive to measure. `make` runs in SetUp, after the tools have been found, and returns the
// bytes of the archive it produced.
struct ToolCase {
  const char* name;
  const char* type;
  const char* tools;  // blank-separated; a case without them skips
  // What a window one byte short gives: the size is the file's less this, or the
  // archive is rejected (kRejected).
  int64_t cutLoss;
  std::function<Bytes(const TempDir&)> make;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

// The command runs in the temporary folder and must leave its archive there under the name "f",
// which is why the zip and arj commands end in a rename. The lambda copies its captures because it
// is called long after this function has returned.
std::function<Bytes(const TempDir&)> tool(const std::string& command, size_t noiseBytes = 3000) {
  return [=](const TempDir& dir) {
    writeInputs(dir, noiseBytes);
    return madeBy(dir, command, "f");
  };
}

// A byte-built archive that the reading tool unpacks to the very files put in.
std::function<Bytes(const TempDir&)> readBack(std::function<Bytes()> build, const std::string& unpack) {
  return [=](const TempDir& dir) {
    const Bytes archive = build();
    fixtures::writeFile(dir.file("f"), archive);
    // Unpacking in a folder of its own keeps the results apart from the archive, which the
    // commands reach as "../f".
    runChecked("cd " + shellQuote(dir.path()) + " && mkdir out && cd out && " + unpack);
    for (const Entry& entry : entries()) {
      // A fatal ASSERT would need a function returning void, so a mismatch is recorded here and
      // the archive is still returned.
      EXPECT_EQ(module_fixtures::readBytes(dir.file("out/" + entry.first)), entry.second) << entry.first;
    }
    return archive;
  };
}

std::function<Bytes()> lzhLevel(int level) {
  return [level] { return archive_fixtures::lzhArchive(entries(), level); };
}

// zip -fz writes all ones into the local header's sizes and the real ones into the
// Zip64 extra field: the case must exercise that.
Bytes zip64(const TempDir& dir) {
  const Bytes file = tool("zip -q -fz f a.txt r.bin && mv f.zip f")(dir);
  // The fixed part of a local header is 30 bytes; the check keeps the read at offset 18 inside the
  // buffer.
  if (file.size() < 30) {
    ADD_FAILURE() << "no local header";
    return file;
  }
  // Offset 18 is the compressed size; all ones there send the reader to the extra field.
  EXPECT_EQ(readLittleEndian32(file.data(), 18), 0xFFFFFFFFu);
  return file;
}

// The class offers no position or seeking, so zipfile cannot go back to fill in the local headers
// and puts sizes in data descriptors after the data.
const char kPythonStream[] =
    "python3 -c \"import io, sys, zipfile\n"
    "class Stream(io.RawIOBase):\n"
    "    def writable(self): return True\n"
    "    def write(self, data): return sys.stdout.buffer.write(data)\n"
    "with zipfile.ZipFile(Stream(), 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.comment = b'written to a pipe'\n"
    "    z.write('a.txt'); z.write('r.bin')\n"
    "\" > f";

const std::vector<ToolCase>& toolCases() {
  // The fourth value follows from what the last byte belongs to. Without a comment it is part of
  // the ZIP end record, so the archive is refused; with one, the intact record still states the
  // full comment length and nothing is lost. LZH loses its closing zero byte, ARJ its four-byte
  // end marker, and RAR the whole seven-byte end block.
  static const std::vector<ToolCase> cases = {
      {"ZipPlain", "zip", "zip unzip", kRejected, tool("zip -q f a.txt r.bin && mv f.zip f")},
      {"ZipComment", "zip", "zip unzip", 0,
       tool("echo 'made for a test' | zip -q -z f a.txt r.bin && mv f.zip f")},
      {"ZipDataDescriptors", "zip", "zip unzip", kRejected, tool("zip -q - a.txt r.bin | cat > f")},
      // The next header lies 70,000 bytes on: found in the second search block.
      {"ZipDataDescriptorFarHeader", "zip", "zip unzip", kRejected, tool("zip -q -0 - r.bin a.txt | cat > f", 70000)},
      {"ZipZip64", "zip", "zip unzip", kRejected, zip64},
      {"ZipPythonPipe", "zip", "python3 unzip", 0, tool(kPythonStream)},
      {"ArjTwoFiles", "arj", "arj", 4, tool("arj a -y f.arj a.txt r.bin >/dev/null && mv f.arj f")},
      {"ArjSmall", "arj", "arj", 4, tool("arj a -y f.arj a.txt >/dev/null && mv f.arj f")},
      {"LzhLevel0", "lzh", "lha", 1, readBack(lzhLevel(0), "lha xq ../f")},
      {"LzhLevel1", "lzh", "lha", 1, readBack(lzhLevel(1), "lha xq ../f")},
      {"LzhLevel2", "lzh", "lha", 1, readBack(lzhLevel(2), "lha xq ../f")},
      {"RarStored", "rar", "unrar", 7,
       readBack([] { return archive_fixtures::rarArchive(entries()); }, "unrar -x ../f >/dev/null")},
  };
  return cases;
}

// Checks the names one by one and stops at the first that is missing. For "zip unzip" the pieces
// are (0, 3) and (4, 5); begin then becomes 10, past the length 9, and the loop ends. An empty
// list counts as satisfied.
bool haveTools(const std::string& tools) {
  size_t begin = 0;
  while (begin < tools.size()) {
    size_t end = tools.find(' ', begin);
    if (end == std::string::npos) end = tools.size();
    if (!haveTool(tools.substr(begin, end - begin))) return false;
    begin = end + 1;
  }
  return true;
}

// Builds the archive once per test and hands the tests its bytes together with the matching
// module.
class ArchiveExactEnds : public testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, so `make` never runs a missing tool, and GoogleTest then
    // leaves out the test body too.
    if (!haveTools(GetParam().tools)) GTEST_SKIP() << "needs " << GetParam().tools;
    file_ = GetParam().make(dir_);
    // An empty file would make the `file_.size() - 1` below wrap to a huge window.
    ASSERT_GT(file_.size(), 0u);
    module_ = moduleFor(GetParam().type);
  }

  TempDir dir_;
  Bytes file_;
  std::unique_ptr<cbr::FileModule> module_;
};

TEST_P(ArchiveExactEnds, AmongNoiseComesOutWhole) {
  // Two copies are measured with the same module object, so anything it keeps from the first must
  // not disturb the second.
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_, file_}, 4321);
  for (uint64_t offset : source.offsets) {
    const module_fixtures::Outcome outcome = module_fixtures::runModule(*module_, source.bytes, offset);
    EXPECT_TRUE(outcome.scanned);
    ASSERT_TRUE(outcome.accepted);
    ASSERT_EQ(outcome.file.size(), file_.size());
    EXPECT_EQ(outcome.file.type(), GetParam().type);
    EXPECT_TRUE(Bytes(source.bytes.begin() + offset, source.bytes.begin() + offset + file_.size()) == file_);
  }
}

TEST_P(ArchiveExactEnds, WindowOfTheFilesSizeAndOneLess) {
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_}, 77);
  const uint64_t offset = source.offsets[0];
  // The window ends with the archive's last byte, so a module that needs to see anything beyond it
  // would fail here.
  const module_fixtures::Outcome exact = module_fixtures::runModule(*module_, source.bytes, offset, file_.size());
  ASSERT_TRUE(exact.accepted);
  EXPECT_EQ(exact.file.size(), file_.size());

  const module_fixtures::Outcome cut = module_fixtures::runModule(*module_, source.bytes, offset, file_.size() - 1);
  // This case must be split off first: kRejected is -1, and subtracting it as a uint64_t would ask
  // for one byte more than the file has.
  if (GetParam().cutLoss == kRejected) {
    EXPECT_FALSE(cut.accepted);
    EXPECT_EQ(cut.file, module_fixtures::record(kRejected, ""));
  } else {
    ASSERT_TRUE(cut.accepted);
    EXPECT_EQ(cut.file.size(), file_.size() - uint64_t(GetParam().cutLoss));
  }
}

// 7-Zip reads the same archive followed by noise and says where it ends (of ZIP and
// ARJ; it reads LZH archives on into the noise and lists no RAR of this age).
TEST_P(ArchiveExactEnds, SevenZipAgreesOnThePhysicalSize) {
  const std::string type = GetParam().type;
  if (type != "zip" && type != "arj") GTEST_SKIP() << "7-Zip is no oracle for " << type;
  if (!haveTool("7zz")) GTEST_SKIP() << "needs 7zz";
  Bytes withTail = file_;
  const Bytes noise = module_fixtures::seededNoise(2000, 3);
  withTail.insert(withTail.end(), noise.begin(), noise.end());
  fixtures::writeFile(dir_.file("tail"), withTail);
  // The type is given so that 7-Zip does not guess it from the contents, and grep keeps the first
  // size line only.
  const CommandResult listing = runCommand("7zz l -slt -t" + std::string(GetParam().type) + " " +
                                           shellQuote(dir_.file("tail")) + " | grep -m1 '^Physical Size = '");
  EXPECT_EQ(listing.output, "Physical Size = " + std::to_string(file_.size()) + "\n");
}

// GoogleTest accepts only unique names of letters, digits and underscores here, so the `name`
// fields must keep to that.
std::string caseName(const testing::TestParamInfo<ToolCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Tools, ArchiveExactEnds, testing::ValuesIn(toolCases()), caseName);

// ---- ARJ: names, times, small windows and broken chains ----

Bytes arjMade(const TempDir& dir, const std::string& archive) {
  writeInputs(dir);
  // arj stores the archive's name in its main header, so the file is created under the wanted name
  // and not renamed afterwards.
  return madeBy(dir, "arj a -y " + shellQuote(archive) + " a.txt >/dev/null", archive);
}

TEST(ArjModule, TakesTheStoredNameWithoutItsEndingAndTheUnixTime) {
  if (!haveTool("arj")) GTEST_SKIP() << "needs arj";
  struct NameCase {
    const char* archive;
    const char* name;  // empty: none
  };
  // The ending is dropped in either case of letters; a stored name that does not end in .arj
  // yields no name at all.
  for (const NameCase& c : {NameCase{"BACKUP.ARJ", "BACKUP"}, NameCase{"backup.arj", "backup"}, NameCase{"A.ZIP", ""}}) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    // The clock is read on both sides of the arj run, so the stored time must fall between the
    // two, give or take two seconds.
    const std::time_t before = std::time(nullptr);
    const Bytes file = arjMade(dir, c.archive);
    const std::time_t after = std::time(nullptr);
    cbr::FileModuleArj module;
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, file);
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.file.size(), file.size());
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), c.name);
    // Debian's arj marks the archive as made on Unix and stores Unix seconds.
    ASSERT_EQ(file[7], 2);
    EXPECT_GE(outcome.file.time(), int32_t(before) - 2);
    EXPECT_LE(outcome.file.time(), int32_t(after) + 2);
  }
}

TEST(ArjModule, BrokenChainsEndWhereTheyBreak) {
  if (!haveTool("arj")) GTEST_SKIP() << "needs arj";
  TempDir dir;
  const Bytes file = arjMade(dir, "f.arj");
  // Besides the size given at offset 2, the header has two bytes of id, two of size, four of CRC
  // and two for an empty extended header: a size of 40 ends at 50.
  const uint64_t mainEnd = readLittleEndian16(file.data(), 2) + 8 + 2;
  // The two id bytes of the next header confirm that mainEnd was worked out correctly.
  ASSERT_EQ(file[mainEnd], 0x60);
  ASSERT_EQ(file[mainEnd + 1], 0xEA);
  const uint64_t fileHeader = readLittleEndian16(file.data(), mainEnd + 2);

  cbr::FileModuleArj module;
  // Nothing usable behind the main header: no archive.
  Bytes garbage(file.begin(), file.begin() + mainEnd);
  const Bytes noise = module_fixtures::seededNoise(600, 8);
  garbage.insert(garbage.end(), noise.begin(), noise.end());
  EXPECT_FALSE(module_fixtures::runAlone(module, garbage).accepted);

  // Cut inside the file's data: the size its header gives, beyond the window.
  const Bytes cut(file.begin(), file.begin() + mainEnd + fileHeader + 10);
  const module_fixtures::Outcome cutOutcome = module_fixtures::runAlone(module, cut);
  ASSERT_TRUE(cutOutcome.accepted);
  // The size comes from the header although the data is absent; only the four-byte end marker is
  // not counted.
  EXPECT_EQ(cutOutcome.file.size(), file.size() - 4);

  // A compressed size of all ones counts whole, without wrapping.
  Bytes huge = file;
  // The compressed size lies 16 bytes into the file header: two of id, two of size, then offset 12
  // of the basic header.
  writeLittleEndian32(huge.data(), uint32_t(mainEnd + 16), 0xFFFFFFFF);
  const module_fixtures::Outcome hugeOutcome = module_fixtures::runAlone(module, huge);
  ASSERT_TRUE(hugeOutcome.accepted);
  // In 32 bits this sum would wrap to mainEnd + fileHeader + 9, a small and believable size.
  EXPECT_EQ(hugeOutcome.file.size(), mainEnd + fileHeader + 8 + 2 + 0xFFFFFFFFull);
}

// ---- LZH ----

TEST(LzhModule, EndsBeforeAHeaderWhoseDataRunsPastTheWindow) {
  const std::vector<Entry> files = entries();
  const Bytes first = archive_fixtures::lzhEntry(files[0], 0);
  Bytes archive = archive_fixtures::lzhArchive(files, 0);
  // The second entry's compressed size follows its size byte, sum byte and five method characters,
  // hence the 7.
  writeLittleEndian32(archive.data(), uint32_t(first.size() + 7), 0x7FFFFFFF);
  cbr::FileModuleLzh module;
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, archive);
  ASSERT_TRUE(outcome.accepted);
  // The expected size is the first entry and one byte more; nothing else of the second entry
  // counts.
  EXPECT_EQ(outcome.file.size(), first.size() + 1);
}

TEST(LzhModule, HeaderTestFollowsTheLevels) {
  struct HeaderCase {
    const char* name;
    std::function<void(Bytes&)> change;
    bool accepted;
  };
  // Byte 0 is the header size, 3 to 5 hold the method letters, 20 the level and 21 the name
  // length. As written, a level 0 header is 22 plus the name length, so "a.txt" gives 27, and the
  // changed row sets 29. No row renews the sum in byte 1, so the accepted ones also show that
  // isLzhHeader does not depend on it.
  const std::vector<HeaderCase> cases = {
      {"level 0 as written", [](Bytes&) {}, true},
      {"method -lh8-", [](Bytes& h) { h[5] = '8'; }, false},
      {"method -lhd-", [](Bytes& h) { h[5] = 'd'; }, true},
      {"method -lzs-", [](Bytes& h) { h[4] = 'z'; h[5] = 's'; }, false},
      {"method -lz5-", [](Bytes& h) { h[4] = 'z'; h[5] = '5'; }, true},
      {"level 0 size is name length + 24", [](Bytes& h) { h[0] = uint8_t(h[21] + 24); }, false},
      {"level 3", [](Bytes& h) { h[20] = 3; }, false},
  };
  const Bytes header = archive_fixtures::lzhEntry(entries()[0], 0);
  for (const HeaderCase& c : cases) {
    Bytes h(header.begin(), header.begin() + cbr::kLzhTestBytes);
    c.change(h);
    EXPECT_EQ(cbr::isLzhHeader(h.data()), c.accepted) << c.name;
  }
  Bytes level2 = archive_fixtures::lzhEntry(entries()[0], 2);
  EXPECT_TRUE(cbr::isLzhHeader(level2.data()));
  // At level 2, byte 23 is the 'U' that lzhEntry puts after the data's CRC; an 'X' in its place
  // must be refused.
  level2[23] = 'X';
  EXPECT_FALSE(cbr::isLzhHeader(level2.data()));
}

// ---- RAR and ZIP: hostile sizes ----

struct HostileCase {
  const char* name;
  const char* type;
  Bytes bytes;
  int64_t size;  // kRejected: refused
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

Bytes join(std::initializer_list<Bytes> pieces) { return module_fixtures::join(pieces); }

std::vector<HostileCase> hostileCases() {
  using namespace archive_fixtures;
  const Bytes data = counting(100);
  const Bytes signature = rarSignature();
  const Bytes main = rarMainHeader();
  const Bytes header = rarFileHeader("x", 100, crc32Of(data));
  const uint64_t blocks = signature.size() + main.size();
  const Bytes noise = module_fixtures::seededNoise(64, 11);
  // An added size that makes the 32-bit sum with the block size 0.
  const Bytes wrapping = rarFileHeader("x", uint32_t(0x100000000ull - 33), 0);
  // Flag 0x0100 adds the high half of the packed size, here 1, so the header claims 0x100000000 +
  // 100 bytes.
  const Bytes large = rarFileHeader("x", 100, crc32Of(data), 0x8100, 1);

  // A stored ZIP entry, its central header and an end record, written by hand.
  Bytes local = {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0};
  put32(local, 0);
  put32(local, crc32Of(data));
  put32(local, 100);
  put32(local, 100);
  put16(local, 1);
  put16(local, 0);
  local.push_back('x');
  Bytes central = {'P', 'K', 1, 2, 20, 0, 10, 0, 0, 0, 0, 0};
  put32(central, 0);
  put32(central, crc32Of(data));
  put32(central, 100);
  put32(central, 100);
  put16(central, 1);
  // The fixed part of a central header is 46 bytes; the fields not written above stay zero, and
  // the name follows.
  central.resize(46, 0);
  central.push_back('x');
  // Counts, directory size and directory offset all stay zero, yet ZipStored is expected to be
  // accepted, so the measuring must not rely on them. The comment length fills the last two of the
  // record's 22 bytes.
  auto end = [](uint16_t commentLength) {
    Bytes record = {'P', 'K', 5, 6};
    record.resize(20, 0);
    put16(record, commentLength);
    return record;
  };
  // A Zip64 end record whose size, added to 12, wraps back 4 bytes to itself.
  Bytes zip64End = {'P', 'K', 6, 6};
  put32(zip64End, 0xFFFFFFF0);
  put32(zip64End, 0xFFFFFFFF);
  zip64End.resize(56, 0);
  Bytes local64 = local;  // sizes in the Zip64 extra field
  writeLittleEndian32(local64.data(), 18, 0xFFFFFFFF);
  writeLittleEndian32(local64.data(), 22, 0xFFFFFFFF);
  // The extra field takes 20 bytes: four for its id and length, then two 64-bit sizes.
  writeLittleEndian16(local64.data(), 28, 20);
  Bytes extra;
  put16(extra, 0x0001);
  put16(extra, 16);
  put32(extra, 100);
  put32(extra, 0);
  put32(extra, 100);
  put32(extra, 0);
  Bytes noExtra = local64;
  // The sizes remain all ones but no extra field is announced, so the real size cannot be known.
  writeLittleEndian16(noExtra.data(), 28, 0);
  const Bytes comment = {'t', 'e', 'n', ' ', 'b', 'y', 't', 'e', 's', '!'};
  const Bytes zip = join({local, data, central, end(0)});

  // In RarStepIn64Bits the 33-byte header and its claimed data add up to exactly 0x100000000; in
  // 32 bits the step would be 0 and the walk would stay on the same block.
  return {
      {"RarMainHeaderOf12", "rar", join({signature, rarMainHeader(12), rarEnd()}), kRejected},
      {"RarMainHeaderOf13", "rar", join({signature, main, rarEnd()}), int64_t(blocks + 7)},
      {"RarEndsAtAnUnlistedBlock", "rar", join({signature, main, header, data, noise}),
       int64_t(blocks + header.size() + data.size())},
      {"RarEndsAtAnUnreadableBlock", "rar", join({signature, main, header, data}),
       int64_t(blocks + header.size() + data.size())},
      {"RarStepIn64Bits", "rar", join({signature, main, wrapping, noise}), int64_t(blocks + 0x100000000ull)},
      {"RarHighPackSize", "rar", join({signature, main, large, data, rarEnd()}),
       int64_t(blocks + large.size() + data.size() + 0x100000000ull)},
      {"ZipStored", "zip", zip, int64_t(zip.size())},
      {"ZipCommentOfTen", "zip", join({local, data, central, end(10), comment}), int64_t(zip.size() + 10)},
      {"ZipWithoutCentralDirectory", "zip", join({local, data, local, data, noise}), kRejected},
      {"ZipZip64EndDoesNotWrap", "zip", join({local, data, central, zip64End, end(0)}), kRejected},
      {"ZipLocalSizesInZip64Field", "zip", join({local64, extra, data, central, end(0)}),
       int64_t(zip.size() + extra.size())},
      {"ZipLocalSizesWithoutZip64Field", "zip", join({noExtra, data, central, end(0)}), kRejected},
  };
}

// These archives are built in memory and need no outside tool, so the cases run on every machine.
class HostileArchives : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchives, MeasuredOrRefusedWithoutWrapping) {
  const HostileCase& c = GetParam();
  const std::unique_ptr<cbr::FileModule> module = moduleFor(c.type);
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(*module, c.bytes);
  EXPECT_TRUE(outcome.scanned);
  if (c.size == kRejected) {
    EXPECT_FALSE(outcome.accepted);
    // The whole record is compared, so a refusal must not leave a size or type behind.
    EXPECT_EQ(outcome.file, module_fixtures::record(kRejected, ""));
  } else {
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.file, module_fixtures::record(c.size, c.type));
  }
}

std::string hostileName(const testing::TestParamInfo<HostileCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Built, HostileArchives, testing::ValuesIn(hostileCases()), hostileName);

}  // namespace
