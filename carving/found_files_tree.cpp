/*
 * Turns a list of found files into a folder tree and reads their bytes back from the source. The
 * constructor builds the tree once: the folders file supplies type and subtype folders, then each
 * found file joins the folder that lists its type, or a fallback folder. A file element's address
 * is its first sector, and its data is read as one contiguous run from there. recoverFile puts
 * fill text in place of unreadable sectors and goes on, while readFileData returns -5 at the first
 * failed read.
 */
#include "carving/found_files_tree.h"

#include "devices/unreadable_fill.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "foundation/pointers.h"
#include "foundation/resource_folder.h"
#include "foundation/text.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <stdexcept>

namespace tree {
namespace cbr {

namespace {

constexpr uint64_t kChunkBytes = 65536;
constexpr size_t kMaxNameBytes = 255;
constexpr char kFoldersFile[] = "cbr.directories";

// Divides before rounding up, so sizes near 2^64 cannot wrap; with 512-byte sectors, 513 bytes
// need 2.
uint64_t sectorsFor(uint64_t bytes) {
  return bytes / MapImpl::kSectorBytes + (bytes % MapImpl::kSectorBytes != 0 ? 1 : 0);
}

// Drops a last character whose bytes were cut short (a 255-byte attribute cut in
// the middle of one), so it does not become a replacement character.
void dropCutCharacter(std::string& text) {
  // Walks back over at most four bytes, the longest UTF-8 character, to one that is not a
  // continuation byte. A text ending in E2 82 stops at E2, which announces three bytes where two
  // are left, so both go.
  size_t start = text.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    const unsigned char c = static_cast<unsigned char>(text[start]);
    if ((c & 0xC0) != 0x80) {
      const size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (c >= 0xC0 && text.size() - start < expected) text.resize(start);
      return;
    }
  }
}

// Valid UTF-8 with broken bytes replaced, and no NUL or "/" that could end or
// leave a name.
std::string cleanText(std::string text) {
  dropCutCharacter(text);
  GCharsHolder valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  std::string result(valid.get());
  for (char& c : result) {
    if (c == '/') c = '_';
  }
  return result;
}

// The longest beginning of a valid UTF-8 text that has at most maxBytes bytes.
void cutAtCharacter(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  // text[end] is the first byte to be dropped: a continuation byte there means the cut would split
  // a character, so it moves back to that character's start.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// The folder name in the user's language; gettext would answer an empty text with
// the catalogue's header.
std::string translated(const std::string& text) { return text.empty() ? text : _(text.c_str()); }

Element folderElement(const std::string& name, uint64_t address) {
  Element element(name, address, kNoIndex, kNoSize, kNoTime);
  element.setFlag(DIRECTORY, true);
  element.setLinkStatus(GOOD);
  return element;
}

}  // namespace

std::string foundFileName(const ::cbr::FoundFile& file) {
  std::string base = cleanText(trim(file.get(::cbr::found_key::kName, std::string()), " \t"));
  // Falls back to the start sector: with 512-byte sectors, offset 1048576 gives 2048.
  if (base.empty()) base = std::to_string(file.offset() / MapImpl::kSectorBytes);
  std::string extension = "." + cleanText(file.type());
  // The extension is cut first, to 254 bytes at most, so the subtraction for the base cannot wrap.
  cutAtCharacter(extension, kMaxNameBytes - 1);
  cutAtCharacter(base, kMaxNameBytes - extension.size());
  return base + extension;
}

MapImpl::MapImpl(const CountedPointer<Driver>& driver, UnreadableSectors* unreadable,
                 const std::vector<::cbr::FoundFile>* files)
    : tree::MapImpl(kRoot, false, false), drive_(driver, unreadable), buffer_(kChunkBytes) {
  build(files ? *files : std::vector<::cbr::FoundFile>());
}

MapImpl::~MapImpl() = default;

void MapImpl::build(const std::vector<::cbr::FoundFile>& files) {
  const std::string path = ResourceFolder::instance().filePath(kFoldersFile);
  std::vector<Config> records;
  if (!loadConfigRecords(records, path.c_str(), "Type", '#')) {
    *debugLog << "CbrMapImpl(56): " << path << '\n';
    throw std::runtime_error("CbrMapImpl(57)");
  }

  Node root(ATTACHED, kTopNodeAddress);
  Node topFolder(ATTACHED, kRoot);
  std::string currentType;
  // Top folders count on from the root's low 32 bits, clear of the records' indexes.
  uint64_t folderCounter = uint64_t(uint32_t(kRoot));
  std::map<std::string, uint64_t> folderOfType;
  // Adds the top folder collected so far to the tree. currentType is still empty before the first
  // run, when there is nothing to add.
  const auto closeRun = [&](uint64_t address) {
    if (currentType.empty()) return;
    root.append(folderElement(translated(currentType), address));
    insertNode(address, topFolder);
  };

  for (uint64_t i = 0; i < records.size(); ++i) {
    const Config& record = records[i];
    const std::string type = record.value("Type", "");
    if (type != currentType) {
      // Subfolders refer to their top folder's address before that node exists, so the counter
      // moves first and the finished run is closed under the previous value. Types A, A, B put A
      // at the root's low 32 bits plus 1 and B at plus 2. A type that returns after another one
      // opens a second top folder.
      ++folderCounter;
      closeRun(folderCounter - 1);
      currentType = type;
      topFolder.clear();
    }
    topFolder.append(folderElement(translated(record.value("Subtype", "")), i));
    insertNode(i, Node(ELEMS_SORTED, folderCounter));
    std::vector<std::string> listed;
    split(record.value("Files", ""), listed, ' ');
    for (const std::string& piece : listed) {
      const std::string name = trim(piece, " \t");
      // A type listed again by a later record moves to that record's folder.
      if (!name.empty()) folderOfType[name] = i;
    }
  }
  closeRun(folderCounter);
  // One past the last record index, since those indexes are the subfolders' addresses: 12 records
  // use 0 to 11 and this folder gets 12.
  const uint64_t other = records.size();
  root.append(folderElement(_("Other"), other));
  insertNode(other, Node(ELEMS_SORTED, kRoot));
  insertNode(kRoot, root);

  for (const ::cbr::FoundFile& file : files) {
    const auto listed = folderOfType.find(file.type());
    const uint64_t folder = listed == folderOfType.end() ? other : listed->second;
    const uint64_t first = file.offset() / kSectorBytes;
    Element element(foundFileName(file), first, kNoIndex, file.size(), uint32_t(file.time()));
    element.setLinkStatus(GOOD);
    // Unreadable ranges hold 32-bit sectors: nothing from sector 2^32 on is in them.
    const uint64_t sectors = sectorsFor(file.size());
    if (first <= UINT32_MAX && sectors != 0) {
      // Clips the range at the last 32-bit sector: 10 sectors starting at 4294967290 are checked
      // as 6. The UINT32_MAX bound matters when first is 0, where 2^32 would not fit the argument.
      const uint64_t count = std::min<uint64_t>(sectors, std::min<uint64_t>(UINT32_MAX, (uint64_t(1) << 32) - first));
      element.setFlag(HAS_UNREADABLE, drive_.overlapsUnreadable(uint32_t(first), uint32_t(count)));
    }
    Node* node = findNode(folder);
    if (!node) {
      *debugLog << "CbrMapImpl(124): " << folder << '\n';
      continue;
    }
    node->append(element);
  }
}

// count sectors must fit in buffer_. A failed bulk read is repeated sector by sector, so a bad
// sector costs only its own bytes; if each retry succeeds, the chunk still counts as complete.
bool MapImpl::readChunk(uint64_t first, uint64_t count) {
  if (drive_.readSectors(first, count, buffer_.data())) return true;
  *debugLog << "CbrMapImpl(148): " << first << ' ' << count << '\n';
  bool complete = true;
  for (uint64_t k = 0; k < count; ++k) {
    uint8_t* sector = buffer_.data() + k * kSectorBytes;
    // A single sector was just read and failed: no second try.
    if (count > 1 && drive_.readSectors(first + k, 1, sector)) continue;
    *debugLog << "CbrMapImpl(149): " << first + k << '\n';
    fillUnreadable(sector, kSectorBytes);
    complete = false;
  }
  return complete;
}

bool MapImpl::recoverFile(Recoverer* recoverer, const std::vector<std::string>& path, const Element& file) {
  recoverer->beginFile(FileInfo(file.name(), file.size(), file.time()), path);
  bool complete = true;
  uint64_t sector = file.address();
  uint64_t remaining = file.size();
  // Nothing beyond the source: a size past its end would otherwise mean an endless
  // stream of fill text.
  const uint64_t sourceSectors = drive_.driver() ? drive_.driver()->sectorCount() : 0;
  // With 512-byte sectors, sector 90 of 100 leaves 5120 bytes, so a file of 8000 is cut to 5120
  // and reported incomplete. Without a driver nothing is readable.
  const uint64_t readable = sector < sourceSectors ? (sourceSectors - sector) * kSectorBytes : 0;
  if (remaining > readable) {
    *debugLog << "CbrMapImpl(140): " << sector << ' ' << remaining << ' ' << readable << '\n';
    remaining = readable;
    complete = false;
  }
  while (remaining != 0) {
    const uint64_t bytes = std::min(remaining, kChunkBytes);
    // Only the last chunk can end inside a sector, so advancing by count stays exact: 70000 bytes
    // take 128 and then 9 sectors, and 4464 bytes of the second read are written.
    const uint64_t count = sectorsFor(bytes);
    if (!readChunk(sector, count)) complete = false;
    recoverer->write(buffer_.data(), uint32_t(bytes));
    remaining -= bytes;
    sector += count;
  }
  recoverer->endFile();
  return complete;
}

int MapImpl::readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) {
  if (length == 0) return 0;
  if (length > uint32_t(INT_MAX)) return -5;
  uint64_t sector = file.address();
  if (offset / kSectorBytes > UINT64_MAX - sector) return -5;
  sector += offset / kSectorBytes;
  const uint64_t position = offset % kSectorBytes;
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint64_t remaining = length;
  uint8_t partial[kSectorBytes];

  // The copy has up to three steps: the rest of the first sector, whole sectors straight into the
  // destination, then a partial last sector. Offset 1000 and length 2000 give 24, 1536 and 440
  // bytes.
  if (position != 0) {
    if (!drive_.readSectors(sector, 1, partial)) {
      *debugLog << "CbrMapImpl(172): " << sector << '\n';
      return -5;
    }
    const uint64_t piece = std::min(kSectorBytes - position, remaining);
    std::memcpy(out, partial + position, piece);
    out += piece;
    remaining -= piece;
    ++sector;
    if (remaining == 0) return int(length);
  }
  const uint64_t whole = remaining / kSectorBytes;
  if (whole != 0) {
    if (!drive_.readSectors(sector, whole, out)) {
      *debugLog << "CbrMapImpl(191): " << sector << ' ' << whole << '\n';
      return -5;
    }
    out += whole * kSectorBytes;
    remaining -= whole * kSectorBytes;
    sector += whole;
    if (remaining == 0) return int(length);
  }
  // Between one byte and one short of a sector remain here; reading through partial keeps the
  // surplus from overrunning the destination.
  if (!drive_.readSectors(sector, 1, partial)) {
    *debugLog << "CbrMapImpl(204): " << sector << '\n';
    return -5;
  }
  std::memcpy(out, partial, remaining);
  return int(length);
}

// Reads nothing from the source, since build has already inserted the folders; an address without
// a node gets an empty pending one.
Node* MapImpl::readDirectory(uint64_t address, Element* own) {
  *debugLog << "CbrMapImpl(232): " << address << '\n';
  if (own) {
    own->setFlag(DIRECTORY, true);
    own->setAddress(address);
  }
  if (Node* existing = findNode(address)) return existing;
  return insertPendingNode(address, Node(ELEMS_SORTED, kRoot));
}

void MapImpl::ostreamPartitionInfo(std::ostream&) { *debugLog << "CbrMapImpl(263): ostreamPartitionInfo\n"; }

void MapImpl::ostreamInfo(std::ostream&, const MapPosition&, Node*, const Element&) {
  *debugLog << "CbrMapImpl(257): ostreamInfo\n";
}

}  // namespace cbr
}  // namespace tree
