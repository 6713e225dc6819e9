// The NTFS directory index walk: hand-made index roots and INDX blocks, then real volumes.
#include "filesystems/ntfs/ntfs_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "scan/boot_sector.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tree/tree_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian store, low byte first, as the on-disk structures need whatever the host's byte
// order: 0x1234 becomes 34 12. Like put32 and put64 it overwrites and does not grow the vector, so
// the caller must have sized it past the last byte written.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A $FILE_NAME key.
Bytes fileNameKey(const std::u16string& name, uint8_t nameSpace = 1, uint32_t flags = 0, uint64_t size = 0) {
  // 66 fixed bytes come before the name, which is stored as UTF-16LE. The length byte at 64 counts
  // code units, not characters, so a surrogate pair counts as two, and a name must stay within 255
  // units to fit it.
  Bytes key(66 + 2 * name.size(), 0);
  put64(key, 48, size);
  put32(key, 56, flags);
  key[64] = uint8_t(name.size());
  key[65] = nameSpace;
  for (size_t i = 0; i < name.size(); ++i) put16(key, 66 + 2 * i, uint16_t(name[i]));
  return key;
}

// Widens byte by byte without decoding UTF-8, so it is for ASCII names only; other names go
// through the u16string overload.
Bytes fileNameKey(const std::string& name) { return fileNameKey(std::u16string(name.begin(), name.end())); }

// The field order is what lets the tables stay short: {""} is a plain last entry, {"", 7} a last
// entry with a sub-node, and {"a", ~0ull, 40} a leaf entry for record 40.
struct Entry {
  std::string name;                    // empty: the last entry, without a key (unless key is set)
  uint64_t subNodeVcn = ~uint64_t(0);  // all ones: no sub-node
  uint64_t record = 0;
  Bytes key = Bytes();  // a key made by the test, used instead of the name
};

Bytes entryBytes(const Entry& e) {
  // An explicit key wins over the name, which is how a test supplies other name spaces, flags or
  // malformed keys while leaving the name empty.
  const Bytes key = !e.key.empty() ? e.key : e.name.empty() ? Bytes() : fileNameKey(e.name);
  const bool sub = e.subNodeVcn != ~uint64_t(0);
  // The 16-byte entry header and the key are padded to a multiple of 8, then 8 bytes are added for
  // a sub-node VCN. For "a" the key is 68 bytes, so 84 rounds up to 88, or 96 with a sub-node; a
  // bare last entry is 16 or 24.
  size_t length = (16 + key.size() + 7) / 8 * 8 + (sub ? 8 : 0);
  Bytes b(length, 0);
  put64(b, 0, e.record | (uint64_t(1) << 48));  // a sequence number the walk must drop
  put16(b, 8, uint16_t(length));
  put16(b, 10, uint16_t(key.size()));
  // Having no key is what marks an entry as last, so an entry with a test-made key never gets the
  // flag, even though its name is empty.
  b[12] = uint8_t((sub ? kIndexEntrySubNode : 0) | (key.empty() ? kIndexEntryLast : 0));
  if (!key.empty()) std::memcpy(b.data() + 16, key.data(), key.size());
  // The VCN sits in the final 8 bytes of the entry, after the padding, so it is found from the
  // entry length and not from the key length.
  if (sub) put64(b, length - 8, e.subNodeVcn);
  return b;
}

// A node header followed by the entries.
Bytes nodeBytes(const std::vector<Entry>& entries) {
  // The three offsets written below count from the start of this header, not from the attribute or
  // block around it. That lets rootValue append the result unchanged. No last entry is added here:
  // the caller must end its list with one, unless the test wants it absent.
  Bytes b(16, 0);
  for (const Entry& e : entries) {
    const Bytes eb = entryBytes(e);
    b.insert(b.end(), eb.begin(), eb.end());
  }
  put32(b, 0, 16);
  put32(b, 4, uint32_t(b.size()));
  put32(b, 8, uint32_t(b.size()));
  return b;
}

// A 16-byte index root header with the block size at offset 8, then the node. The node header
// therefore starts at 16 and the first entry at 32, offsets the damage tests rely on.
Bytes rootValue(const std::vector<Entry>& entries, uint32_t blockBytes = 4096) {
  Bytes b(16, 0);
  put32(b, 0, 0x30);
  put32(b, 4, 1);
  put32(b, 8, blockBytes);
  b[12] = 1;
  const Bytes node = nodeBytes(entries);
  b.insert(b.end(), node.begin(), node.end());
  return b;
}

// An INDX block of blockBytes with its update sequence applied, as on disk.
Bytes indexBlock(uint64_t vcn, const std::vector<Entry>& entries, uint32_t blockBytes = 4096) {
  Bytes b(blockBytes, 0);
  std::memcpy(b.data(), "INDX", 4);
  // One saved word per 512-byte sector plus the sequence number itself gives the array count: a
  // 4096-byte block has 8 sectors and a count of 9.
  const uint16_t sectors = uint16_t(blockBytes / 512);
  put16(b, 4, 40);
  put16(b, 6, uint16_t(sectors + 1));
  put64(b, 16, vcn);
  Bytes node = nodeBytes(entries);
  // Node header at 24, entries after the update sequence array.
  const uint32_t firstEntry = 40 + 2 * (sectors + 1);
  // Rounded up to 8 so the entries stay aligned. For 4096 bytes the array ends at 40 + 18 = 58; 58
  // - 24 = 34 rounds up to 40, and the first entry lands at 24 + 40 = 64.
  const uint32_t firstFromHeader = (firstEntry - 24 + 7) / 8 * 8;
  // The 16 taken off is the header made by nodeBytes. Only its entries are copied, because this
  // block's header has a different first-entry offset and is written separately.
  EXPECT_LE(24 + firstFromHeader + node.size() - 16, blockBytes);
  put32(b, 24, firstFromHeader);
  put32(b, 28, uint32_t(firstFromHeader + node.size() - 16));
  put32(b, 32, blockBytes - 24);
  std::memcpy(b.data() + 24 + firstFromHeader, node.data() + 16, node.size() - 16);
  put16(b, 40, 0x0077);  // update sequence number
  Array view(b.data(), blockBytes);
  // Must come last. It works on the vector's own memory, saving the two bytes at the end of each
  // sector into the array and putting the sequence number there, so anything written to a sector
  // end afterwards would be lost when the walker undoes it.
  EXPECT_TRUE(NtfsRecordParser::fixup(view, false));
  return b;
}

// Walks blocks held in memory and collects the names.
class MemoryWalker : public NtfsIndexNodeWalker {
 public:
  explicit MemoryWalker(uint64_t clusterBytes = 4096) : NtfsIndexNodeWalker(clusterBytes, 512) {}
  // Keyed by the VCN that a sub-node entry asks for. The VCN stored inside the block is separate,
  // so a test can file a block under the wrong number.
  std::map<uint64_t, Bytes> blocks;
  std::vector<std::string> names;
  std::vector<uint64_t> records;
  // Counts attempts, including failed ones, so a missing block still adds one.
  int reads = 0;

 protected:
  bool readBlock(uint64_t vcn, Array& block) override {
    ++reads;
    auto it = blocks.find(vcn);
    // The size test keeps the copy within both buffers; a block of a size other than the one the
    // walker asks for counts as unreadable.
    if (it == blocks.end() || it->second.size() != block.size()) return false;
    std::memcpy(block.data(), it->second.data(), block.size());
    return true;
  }
  bool addEntry(const ConstArray& key, uint64_t record) override {
    if (key.size() < 66) return false;
    std::string name;
    // Keeps the low byte of each UTF-16 unit, which is enough for the ASCII names used with this
    // walker.
    for (uint32_t i = 0; i < key.getU8(64, kUnchecked); ++i) name += char(key.getLE16(66 + 2 * i));
    names.push_back(name);
    records.push_back(record);
    // Reporting the entry is the override's job; tests compare entryCounter() with the number of
    // names collected.
    countEntry();
    return true;
  }
};

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ",") + n;
  return s;
}

// In-order walk: an entry's sub-node is listed before its own key, and the last entry's sub-node
// after the other keys. In "two levels", p leads to block 2, whose e leads to block 4, giving c,
// e, p; the root's last entry then leads to block 3 for t and on to block 5 for z.
TEST(NtfsIndexWalk, ListsEntriesInKeyOrder) {
  struct Case {
    const char* what;
    std::vector<Entry> root;
    std::map<uint64_t, std::vector<Entry>> blocks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty root", {{""}}, {}, ""},
      {"leaf root", {{"a", ~0ull, 40}, {"b", ~0ull, 41}, {"c", ~0ull, 42}, {""}}, {}, "a,b,c"},
      {"child before its parent key",
       {{"m", 0, 50}, {"", 1}},
       {{0, {{"a", ~0ull, 51}, {"b", ~0ull, 52}, {""}}}, {1, {{"x", ~0ull, 53}, {""}}}},
       "a,b,m,x"},
      {"two levels",
       {{"p", 2, 60}, {"", 3}},
       {{2, {{"e", 4, 61}, {""}}},
        {3, {{"t", ~0ull, 62}, {"", 5}}},
        {4, {{"c", ~0ull, 63}, {""}}},
        {5, {{"z", ~0ull, 64}, {""}}}},
       "c,e,p,t,z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWalker walker;
    for (const auto& [vcn, entries] : c.blocks) walker.blocks[vcn] = indexBlock(vcn, entries);
    const Bytes root = rootValue(c.root);
    EXPECT_TRUE(walker.walkRoot(ConstArray(root.data(), uint32_t(root.size()))));
    EXPECT_EQ(c.expected, joined(walker.names));
    EXPECT_EQ(walker.names.size(), walker.entryCounter());
    // Equality shows both that no block was missed and that none was read twice.
    EXPECT_EQ(int(c.blocks.size()), walker.reads);
  }
}

TEST(NtfsIndexWalk, DropsTheSequenceNumberOfFileReferences) {
  MemoryWalker walker;
  // The number fills all 48 low bits. entryBytes adds sequence number 1 above them, so the stored
  // reference is 0x0001123456789ABC and masking too few or too many bits would show.
  const Bytes root = rootValue({{"a", ~0ull, 0x123456789ABCull}, {""}});
  ASSERT_TRUE(walker.walkRoot(ConstArray(root.data(), uint32_t(root.size()))));
  ASSERT_EQ(1u, walker.records.size());
  EXPECT_EQ(0x123456789ABCull, walker.records[0]);
}

TEST(NtfsIndexWalk, RemovesTheUpdateSequenceOfBlocks) {
  // Enough entries that the keys cross the end of the first sector, where the update
  // sequence number stands in for the real bytes until the fix-up puts them back.
  std::vector<Entry> entries;
  std::string expected;
  // Each entry takes 96 bytes from offset 64, so entry 9 spans 928 to 1023 and the last character
  // of "file109" lies exactly on the end of the second sector. Without the fix-up it would read
  // 0x77, making the name "file10w".
  for (int i = 0; i < 20; ++i) {
    const std::string name = "file" + std::to_string(100 + i);
    entries.push_back({name, ~0ull, uint64_t(64 + i)});
    expected += (expected.empty() ? "" : ",") + name;
  }
  entries.push_back({""});
  MemoryWalker walker;
  walker.blocks[0] = indexBlock(0, entries);
  // Confirms the premise: the stored block really has the sequence number at the end of its first
  // sector, so the walk cannot pass merely because nothing needed restoring.
  ASSERT_EQ(0x77, walker.blocks[0][510]);
  const Bytes root = rootValue({{"", 0}});
  ASSERT_TRUE(walker.walkRoot(ConstArray(root.data(), uint32_t(root.size()))));
  EXPECT_EQ(expected, joined(walker.names));
}

// Damaged indexes: each must fail cleanly with the line of the check that caught it.
TEST(NtfsIndexWalk, RefusesDamagedIndexes) {
  struct Case {
    const char* what;
    Bytes root;
    std::map<uint64_t, Bytes> blocks;
    // Text that must appear in the log. The number belongs to the check expected to refuse the
    // input, so these strings have to change along with the numbers the walker logs.
    const char* line;
    // An upper bound on block reads, which proves that loops and over-deep chains are cut off
    // early.
    int maxReads;
  };
  // Takes the bytes by value, so leaf and emptyRoot stay intact for the other cases. A width other
  // than 2 or 4 writes a single byte.
  auto mutated = [](Bytes b, size_t at, uint32_t v, int width) {
    if (width == 2)
      put16(b, at, uint16_t(v));
    else if (width == 4)
      put32(b, at, v);
    else
      b[at] = uint8_t(v);
    return b;
  };
  // Entry "a" starts at 32 and is 88 bytes long with a 68-byte key. Setting only its sub-node
  // flag, at 32 + 12, is thus enough to damage it: 16 + 68 leaves 4 bytes where the VCN needs 8.
  const Bytes leaf = rootValue({{"a"}, {"b"}, {""}});
  const Bytes emptyRoot = rootValue({{""}});
  // Root value offsets: node header at 16, first entry at 32 (entry length at 40, key length at 42).
  std::vector<Case> cases = {
      {"root of 15 bytes", Bytes(15, 0), {}, "NtfsFileParser(429)", 0},
      {"root of 16 bytes", Bytes(emptyRoot.begin(), emptyRoot.begin() + 16), {}, "NtfsFileParser(453)", 0},
      {"block size not in sectors", rootValue({{""}}, 1000), {}, "NtfsFileParser(434)", 0},
      {"first entry inside the header", mutated(leaf, 16, 8, 4), {}, "NtfsFileParser(455)", 0},
      {"used end beyond the value", mutated(leaf, 20, 4000, 4), {}, "NtfsFileParser(457)", 0},
      {"entry length 0", mutated(leaf, 40, 0, 2), {}, "NtfsFileParser(468)", 0},
      {"entry length below its header", mutated(leaf, 40, 8, 2), {}, "NtfsFileParser(468)", 0},
      {"key longer than the entry", mutated(leaf, 42, 200, 2), {}, "NtfsFileParser(468)", 0},
      {"key and sub-node VCN longer than the entry",
       mutated(leaf, 32 + 12, kIndexEntrySubNode, 1),
       {},
       "NtfsFileParser(468)",
       0},
      {"entry beyond the used end", mutated(leaf, 40, 0xFFF8, 2), {}, "NtfsFileParser(466)", 0},
      {"no last entry", rootValue({{"a"}}), {}, "NtfsFileParser(461)", 0},
      {"missing block", rootValue({{"", 7}}), {}, "NtfsFileParser(498)", 1},
      {"block of another VCN", rootValue({{"", 7}}), {{7, indexBlock(8, {{""}})}}, "NtfsFileParser(504)", 1},
      {"block without INDX",
       rootValue({{"", 7}}),
       {{7, mutated(indexBlock(7, {{""}}), 0, 0x454C4946, 4)}},
       "NtfsFileParser(502)",
       1},
      {"block whose update sequence leaves it",
       rootValue({{"", 7}}),
       {{7, mutated(indexBlock(7, {{""}}), 4, 4090, 2)}},
       "NtfsFileParser(507)",
       1},
      {"block pointing to itself", rootValue({{"", 7}}), {{7, indexBlock(7, {{"", 7}})}}, "NtfsFileParser(534)", 1},
      {"two blocks in a loop",
       rootValue({{"", 1}}),
       {{1, indexBlock(1, {{"a", 2}, {""}})}, {2, indexBlock(2, {{"", 1}})}},
       "NtfsFileParser(534)",
       2},
      {"root and block naming the same block",
       rootValue({{"a", 1}, {"", 1}}),
       {{1, indexBlock(1, {{""}})}},
       "NtfsFileParser(534)",
       1},
      {"block size 0 with a sub-node", rootValue({{"", 1}}, 0), {}, "NtfsFileParser(550)", 0},
  };
  // A chain of distinct blocks deeper than any real index.
  Case deep{"chain deeper than the cap", rootValue({{"", 1}}), {}, "NtfsFileParser(534)", int(kMaxIndexDepth)};
  // Every block has just a last entry pointing to the next number. No VCN repeats, so only the
  // depth limit can stop this walk, unlike the loop cases that expect the same log line.
  for (uint64_t v = 1; v <= 100; ++v) deep.blocks[v] = indexBlock(v, {{"", v + 1}});
  cases.push_back(deep);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWalker walker;
    walker.blocks = c.blocks;
    LogCapture log;
    EXPECT_FALSE(walker.walkRoot(ConstArray(c.root.data(), uint32_t(c.root.size()))));
    EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
    // Not an equality: a check may stop the walk before the permitted number of reads.
    EXPECT_LE(walker.reads, c.maxReads);
  }
}

TEST(NtfsIndexWalk, KeepsEntriesListedBeforeAFailure) {
  MemoryWalker walker;
  walker.blocks[1] = indexBlock(1, {{"a"}, {"b"}, {""}});
  // Block 1 is listed before m, then the last entry asks for block 9, which does not exist. The
  // failure must be reported without discarding the three names already collected.
  const Bytes root = rootValue({{"m", 1}, {"", 9}});
  LogCapture log;
  EXPECT_FALSE(walker.walkRoot(ConstArray(root.data(), uint32_t(root.size()))));
  EXPECT_EQ("a,b,m", joined(walker.names));
  // The search string holds both lines, so they have to be adjacent and in this order.
  EXPECT_NE(std::string::npos, log.text().find("NtfsFileParser(478)\nNtfsFileParser(443)"));
}

TEST(NtfsIndexVcn, PlacesBlocksByTheVcnUnit) {
  struct Case {
    uint64_t vcn, clusterBytes, blockBytes, bytesPerSector;
    bool ok;
    uint64_t sector;
  };
  // With clusters no larger than a block the sector is VCN * cluster size / sector size: 4 * 1024
  // / 512 = 8. With larger clusters the VCN counts 512-byte units: 8 * 512 / 4096 = 1, whereas VCN
  // 1 would fall inside a 4096-byte sector and is refused.
  const std::vector<Case> cases = {
      {3, 4096, 4096, 512, true, 24},  // clusters as large as blocks: VCN in clusters
      {3, 512, 4096, 512, true, 3},    // small clusters: VCN in clusters
      {4, 1024, 4096, 512, true, 8},
      {8, 65536, 4096, 512, true, 8},  // clusters larger than blocks: VCN in 512 bytes
      {16, 8192, 4096, 512, true, 16},
      {8, 65536, 4096, 4096, true, 1},
      {1, 65536, 4096, 4096, false, 0},    // not on a sector boundary
      {~0ull, 4096, 4096, 512, false, 0},  // would wrap
      {uint64_t(1) << 40, 4096, 4096, 512, false, 0},
      {1, 0, 4096, 512, false, 0},
      {1, 4096, 0, 512, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vcn << " " << c.clusterBytes << " " << c.blockBytes);
    uint64_t sector = 0;
    EXPECT_EQ(c.ok, indexVcnToSector(c.vcn, c.clusterBytes, c.blockBytes, c.bytesPerSector, sector));
    // The output is compared only on success; a refusal promises nothing about its value.
    if (c.ok) {
      EXPECT_EQ(c.sector, sector);
    }
  }
}

// The walker of a volume turns keys into elements. The volume is all zeros: a root
// without sub-nodes never reads it.
class NtfsIndexWalkerEntries : public testing::Test {
 protected:
  // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor. The image's 1
  // MiB is 2048 sectors of 512 bytes, matching totalSectors.
  NtfsIndexWalkerEntries() {
    const std::string image = dir_.path() + "/zeros";
    EXPECT_EQ(0, commandStatus("truncate -s 1M " + shellQuote(image)));
    auto* reader = new dt::ReaderFile;
    EXPECT_TRUE(reader->open(image));
    driver_.reset(new Driver(CountedPointer<dt::Reader>(reader), 512));
    NTFS_FS_PARAMS params;
    params.totalSectors = 2048;
    params.sectorsPerCluster = 8;
    params.mftLcn = 4;
    params.mftMirrLcn = 8;
    params.sectorsPerFileRecord = 2;
    drive_.reset(new NTFSDrive(driver_, params, nullptr));
    // No file record is loaded into the parser, so a walk has only the root handed to it. The
    // missing-allocation case depends on this.
    parser_.reset(new NtfsFileParser(drive_.get()));
  }

  // The walker is new on each call, but node_ is shared and keeps what earlier walks added.
  bool walk(const Bytes& root) {
    NtfsIndexWalker walker(*parser_, node_);
    return walker.walkRoot(ConstArray(root.data(), uint32_t(root.size())));
  }

  // Declaration order matters: members are destroyed in reverse, so the parser goes before the
  // drive it points to, and the temporary directory outlives the reader's open file.
  TempDir dir_;
  CountedPointer<Driver> driver_;
  std::unique_ptr<NTFSDrive> drive_;
  std::unique_ptr<NtfsFileParser> parser_;
  tree::Node node_;
};

TEST_F(NtfsIndexWalkerEntries, SkipsDosNamesButCountsThem) {
  const std::u16string smile = u"smile_\U0001F600";  // a surrogate pair on disk
  // The names are left empty so that entryBytes takes the given keys. The first two entries are
  // the long and DOS names (name spaces 1 and 2) of one file, record 70.
  const Bytes root = rootValue({{"", ~0ull, 70, fileNameKey(u"Long Name.txt", 1, 0, 1234)},
                                {"", ~0ull, 70, fileNameKey(u"LONGNA~1.TXT", 2)},
                                {"", ~0ull, 71, fileNameKey(u"folder", 3, 0x10000000 | 0x4)},
                                {"", ~0ull, 72, fileNameKey(smile, 0)},
                                {""}});
  ASSERT_TRUE(walk(root));
  ASSERT_EQ(3u, node_.elementCount());
  // Columns are name, record number, index, DIRECTORY and SYSTEM. The index jumps from 0 to 2
  // because the skipped DOS name still uses up position 1. The folder's flags 0x10000000 and 0x4
  // give the two true values.
  const std::vector<std::tuple<std::string, uint64_t, uint64_t, bool, bool>> expected = {
      {"Long Name.txt", 70, 0, false, false},
      {"folder", 71, 2, true, true},
      {"smile_\xF0\x9F\x98\x80", 72, 3, false, false},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    const tree::Element& e = node_.elements()[i];
    EXPECT_EQ(std::get<0>(expected[i]), e.name());
    EXPECT_EQ(std::get<1>(expected[i]), e.address());
    EXPECT_EQ(std::get<2>(expected[i]), e.index());
    EXPECT_EQ(std::get<3>(expected[i]), e.hasFlag(tree::DIRECTORY));
    EXPECT_EQ(std::get<4>(expected[i]), e.hasFlag(tree::SYSTEM));
  }
  EXPECT_EQ(1234u, node_.elements()[0].size());
}

TEST_F(NtfsIndexWalkerEntries, FailsOnBadKeysAndMissingAllocation) {
  struct Case {
    const char* what;
    Bytes root;
    const char* line;
  };
  // 40 bytes is below the 66 fixed bytes of a key, yet not empty, so entryBytes does not turn it
  // into a last entry.
  Bytes shortKey(40, 0);
  const std::vector<Case> cases = {
      {"key shorter than a $FILE_NAME", rootValue({{"", ~0ull, 5, shortKey}, {""}}), "NtfsFileParser(520)"},
      {"sub-node without $INDEX_ALLOCATION", rootValue({{"", 1}}), "NtfsFileParser(541)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // Clears elements left by the previous case, since the fixture's node is reused across the
    // loop.
    node_.clear();
    EXPECT_FALSE(walk(c.root));
    EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
  }
}

// A folder "dir" of 400 files, a name outside the BMP (a surrogate pair on disk) and a
// sub-folder, on an mkntfs volume filled through an ntfs-3g mount: enough entries that
// the index has two levels of blocks.
class NtfsIndexVolume : public testing::TestWithParam<int> {
 protected:
  // False when the tools or FUSE are missing.
  bool makeVolume(int clusterBytes) {
    if (!haveTool("mkntfs") || !haveTool("ntfs-3g") || !haveTool("fls") || access("/dev/fuse", R_OK | W_OK) != 0) {
      return false;
    }
    const std::string mnt = dir_.path() + "/mnt";
    // set -e makes a failure of any step before the mount end the script, so a volume that cannot
    // be created or mounted returns false and the test is skipped, not failed.
    const std::string make = "set -e; truncate -s 24M " + shellQuote(img_) + "; mkntfs -F -Q -q -s 512 -c " +
                             std::to_string(clusterBytes) + " " + shellQuote(img_) + " >/dev/null 2>&1; mkdir " +
                             shellQuote(mnt) + "; ntfs-3g " + shellQuote(img_) + " " + shellQuote(mnt) + " 2>/dev/null";
    if (runCommand(make).status != 0) return false;
    // Creates 400 + 1 + 1 = 402 entries, the count the tests rely on. The octal escapes are the
    // UTF-8 bytes F0 9F 98 80, which printf produces in the shell.
    const std::string fill =
        "cd " + shellQuote(mnt) +
        " && mkdir dir && cd dir && for i in $(seq 1 400); do touch \"entry_with_a_longer_name_$i.txt\"; done"
        " && touch \"$(printf 'smile_\\360\\237\\230\\200.txt')\" && mkdir sub";
    // The status is only stored here so that the unmount runs even if filling failed. Unmounting
    // must also come before ifind and the volume reader open the image, so that they see the
    // finished file system.
    const int filled = runCommand(fill).status;
    EXPECT_EQ(0, runCommand("fusermount -u " + shellQuote(mnt)).status);
    EXPECT_EQ(0, filled);
    dirRecord_ = std::stoull(runChecked("ifind -n dir " + shellQuote(img_)));
    return true;
  }

  // Lists the folder with the volume reader.
  bool list(tree::Node& node) {
    // Opens the image afresh and follows the whole path: boot sector to parameters, then the run
    // list of the MFT, then the folder's record, then its index. The reader, drive and parser end
    // with this call; only the node is handed back.
    auto* reader = new dt::ReaderFile;
    EXPECT_TRUE(reader->open(img_));
    CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(reader), 512));
    uint8_t boot[512];
    NTFS_FS_PARAMS params;
    EXPECT_TRUE(driver->read(0, 1, boot) && ntfsFsParamsFromBootSector(0, boot, params));
    NTFSDrive drive(driver, params, nullptr);
    NtfsFileParser parser(&drive);
    EXPECT_TRUE(parser.loadMftRunlist(false));
    EXPECT_TRUE(parser.load(dirRecord_));
    return parser.listDirectory(node);
  }

  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  std::string img_ = dir_.path() + "/img";
  uint64_t dirRecord_ = 0;
};

TEST_P(NtfsIndexVolume, ListsWhatFlsLists) {
  if (!makeVolume(GetParam())) GTEST_SKIP() << "mkntfs, ntfs-3g, fls or FUSE missing";
  std::set<std::pair<uint64_t, std::string>> expected;
  std::istringstream lines(runChecked("fls " + shellQuote(img_) + " " + std::to_string(dirRecord_)));
  // Matches rows such as "r/r 65-128-1:<tab>name" and keeps the record number and the name. Rows
  // of another shape, such as deleted entries marked with an asterisk, are passed over.
  static const std::regex row(R"(^\S+ (\d+)-\d+-\d+:\t(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) expected.insert({std::stoull(match[1].str()), match[2].str()});
  }
  // Guards the reference list itself: if the output format no longer matched the pattern, the
  // comparison below would be against too few rows.
  ASSERT_EQ(402u, expected.size());
  ASSERT_EQ(1, std::count_if(expected.begin(), expected.end(),
                             [](const auto& e) { return e.second == "smile_\xF0\x9F\x98\x80.txt"; }));

  tree::Node node;
  ASSERT_TRUE(list(node));
  std::set<std::pair<uint64_t, std::string>> listed;
  uint64_t index = 0;
  for (const tree::Element& element : node.elements()) {
    listed.insert({element.address(), element.name()});
    // Indexes must run from 0 without gaps, so no entry of this folder was counted and then
    // skipped.
    EXPECT_EQ(index++, element.index()) << element.name();
  }
  // The set merges equal pairs, so matching sizes show that nothing was listed twice, which
  // comparing the sets alone would not reveal.
  EXPECT_EQ(node.elementCount(), listed.size());
  EXPECT_EQ(expected, listed);
}

// For 4096-byte index blocks these are clusters equal to, smaller than and larger than a block, so
// both VCN units are used on real volumes.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsIndexVolume, testing::Values(4096, 512, 65536));

// Points the last entry of the folder's top index block back at that block (4096-byte
// clusters and blocks), keeping the block's update sequence valid.
const char kMakeCycle[] = R"PY(
import struct, subprocess, sys
img = sys.argv[1]
ino = subprocess.check_output(['ifind', '-n', 'dir', img]).decode().split()[0]
root = subprocess.check_output(['icat', img, ino + '-144-2'])
first = 16 + struct.unpack_from('<I', root, 16)[0]
length, flags = struct.unpack_from('<H', root, first + 8)[0], root[first + 12]
assert flags & 1, 'root without sub-node'
top = struct.unpack_from('<Q', root, first + length - 8)[0]
clusters, on = [], False
for line in subprocess.check_output(['istat', img, ino]).decode().splitlines():
    if line.startswith('Type: $INDEX_ALLOCATION'):
        on = True
    elif line.startswith('Type:'):
        on = False
    elif on:
        clusters += [int(c) for c in line.split()]
at = clusters[top] * 4096
with open(img, 'r+b') as f:
    f.seek(at)
    b = bytearray(f.read(4096))
    usa, count = struct.unpack_from('<HH', b, 4)
    for i in range(count - 1):
        b[512 * i + 510:512 * i + 512] = b[usa + 2 + 2 * i:usa + 4 + 2 * i]
    off = 24 + struct.unpack_from('<I', b, 24)[0]
    while not b[off + 12] & 2:
        off += struct.unpack_from('<H', b, off + 8)[0]
    length = struct.unpack_from('<H', b, off + 8)[0]
    assert b[off + 12] & 1, 'top block is a leaf'
    struct.pack_into('<Q', b, off + length - 8, top)
    for i in range(count - 1):
        b[usa + 2 + 2 * i:usa + 4 + 2 * i] = b[512 * i + 510:512 * i + 512]
        b[512 * i + 510:512 * i + 512] = b[usa:usa + 2]
    f.seek(at)
    f.write(b)
)PY";

// A separate name is needed because googletest does not allow TEST_F and TEST_P in one suite. This
// test never calls GetParam(); it passes the cluster size itself.
class NtfsIndexDamagedVolume : public NtfsIndexVolume {};

TEST_F(NtfsIndexDamagedVolume, EndsACycleThroughTheTopBlock) {
  if (!makeVolume(4096)) GTEST_SKIP() << "mkntfs, ntfs-3g, fls or FUSE missing";
  const std::string script = dir_.path() + "/cycle.py";
  // printf '%s' writes the script as it is; used as the format string, its percent signs would be
  // interpreted.
  ASSERT_EQ(0, commandStatus("printf '%s' " + shellQuote(kMakeCycle) + " > " + shellQuote(script)));
  ASSERT_EQ(0, commandStatus("python3 " + shellQuote(script) + " " + shellQuote(img_)));

  tree::Node node;
  LogCapture log;
  EXPECT_FALSE(list(node));
  EXPECT_NE(std::string::npos, log.text().find("NtfsFileParser(534)"));
  EXPECT_NE(std::string::npos, log.text().find("NtfsFileParser(807)"));
  // What came before the loop stays listed, each entry once.
  EXPECT_GT(node.elementCount(), 0u);
  // Fewer than 402, because the sub-node that the top block's last entry used to name can no
  // longer be reached.
  EXPECT_LT(node.elementCount(), 402u);
  std::set<std::string> names;
  for (const tree::Element& element : node.elements()) names.insert(element.name());
  // Equal counts show that meeting the top block a second time did not list its entries again.
  EXPECT_EQ(node.elementCount(), names.size());
}

}  // namespace
