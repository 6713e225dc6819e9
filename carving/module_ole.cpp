/*
 * Recognizes OLE compound files, takes their length from the sector allocation table (FAT) and
 * their type, name and time from the directory and the summary information stream. The FAT sector
 * list has to be loaded first, since both the end of the file and every later step along a sector
 * chain depend on it. The directory walk then looks for known stream names and for the summary
 * stream, which is read through the FAT or, when small, through the mini FAT and the root entry's
 * mini stream. These tables are members shared by the helpers and belong to one candidate at a
 * time.
 */
#include "carving/module_ole.h"

#include "carving/module_routines.h"
#include "foundation/byte_order.h"
#include "foundation/content_charsets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace cbr {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kEntriesPerFatSector = 128;
// A DIFAT sector has room for 128 numbers, but the last, at byte 508, links to the next DIFAT
// sector.
constexpr uint32_t kNumbersPerDifatSector = 127;
constexpr uint32_t kNextDifatField = 508;
constexpr uint32_t kHeaderFatNumbers = 109;
// 1,600 FAT sectors of 128 entries describe 204,800 sectors of 512 bytes, so files up to 100 MiB
// are covered.
constexpr uint32_t kMostFatSectors = 1600;
constexpr uint32_t kMostMiniFatSectors = 16384;
constexpr uint32_t kMostMiniStreamSectors = 16384;
// Four entries fit a sector, so at most 64 entries are looked at. The limit also ends a directory
// chain that loops.
constexpr uint32_t kMostDirectorySectors = 16;
constexpr uint32_t kMiniSector = 64;
constexpr uint32_t kMiniSectorsPerSector = 8;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kMostSummaryBytes = 1048576;

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeEntry = 0xFFFFFFFF;
// Values from here up are markers, such as end of chain or free, and name no sector.
constexpr uint32_t kFirstMarker = 0xFFFFFFFC;

constexpr uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0};
// The sector size as a power of two: 2^9 = 512. Everything below relies on that size.
constexpr uint16_t kSectorShift = 9;

// Header fields.
constexpr uint32_t kSectorShiftField = 30;
constexpr uint32_t kFatSectorCountField = 44;
constexpr uint32_t kFirstDirectoryField = 48;
constexpr uint32_t kFirstMiniFatField = 60;
constexpr uint32_t kMiniFatCountField = 64;
constexpr uint32_t kFirstDifatField = 68;
constexpr uint32_t kHeaderFatField = 76;

// Directory entries.
constexpr uint32_t kEntryBytes = 128;
constexpr uint32_t kNameLengthField = 64;
constexpr uint32_t kMostNameBytes = 64;
constexpr uint32_t kEntryTypeField = 66;
constexpr uint32_t kFirstSectorField = 116;
constexpr uint32_t kStreamSizeField = 120;
constexpr uint8_t kEmptyEntry = 0;
constexpr uint8_t kStorageEntry = 1;
constexpr uint8_t kStreamEntry = 2;
constexpr uint8_t kRootEntry = 5;

// Summary information.
constexpr uint16_t kByteOrderMark = 0xFFFE;
constexpr uint64_t kSetCountField = 24;
constexpr uint64_t kFirstSetEntry = 28;
constexpr uint64_t kSetEntryBytes = 20;
constexpr uint8_t kSummaryFormatId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr uint32_t kCodePageId = 1;
constexpr uint32_t kTitleId = 2;
constexpr uint32_t kLastSaveTimeId = 13;
constexpr uint32_t kApplicationId = 18;
constexpr uint32_t kInt16Value = 2;
constexpr uint32_t kByteStringValue = 30;
constexpr uint32_t kUtf16StringValue = 31;
constexpr uint32_t kFileTimeValue = 64;
constexpr uint16_t kNoCodePage = 0xFFFF;
constexpr uint16_t kUtf8CodePage = 65001;

bool isRegularSector(uint32_t sector) { return sector < kFirstMarker; }

// Where sector n begins: after the header, in 64 bits so that no marker wraps to 0.
uint64_t sectorOffset(uint32_t sector) { return (uint64_t(sector) + 1) * kSector; }

// Whether [pos, pos + length) lies inside `size` bytes, without wrapping.
bool fits(uint64_t pos, uint64_t length, uint64_t size) { return length <= size && pos <= size - length; }

// A stream name, without its terminating zero, that gives away the type of the file holding it.
struct StreamKind {
  std::u16string name;
  const char* type;
};

const std::vector<StreamKind>& streamKinds() {
  static const std::vector<StreamKind> kinds = {
      {u"WordDocument", "doc"},
      {u"Workbook", "xls"},
      {u"Book", "xls"},
      {u"PowerPoint Document", "ppt"},
      {u"PP40", "ppt"},
      {u"Pictures", "ppt"},
      {u"Symbol 1", "fla"},
      {u"Page 1", "fla"},
      {u"Quill", "pub"},
      {u"VisioDocument", "vsd"},
      {u"   19", "mpp"},
      {u"Props9", "mpp"},
      {u"VSM_Project_Data", "vsmacros"},
      {u"InstallUISequence", "msi"},
      // The installer's table names are stored in a packed alphabet.
      {u"\x4840\x3F7F\x4164\x422F\x4836", "msi"},
      {u"CrystalReportDesignerStream", "rpt"},
      {u"VisualStudioModeler", "suo"},
      {u"SolutionConfiguration", "suo"},
  };
  return kinds;
}

// A directory entry's name, compared over its stored length with the terminating zero.
bool nameIs(const uint8_t* entry, uint32_t nameBytes, const std::u16string& name) {
  if (nameBytes != 2 * (name.size() + 1)) return false;
  for (size_t i = 0; i <= name.size(); ++i) {
    const char16_t unit = i < name.size() ? name[i] : u'\0';
    if (readLittleEndian16(entry, uint32_t(2 * i)) != unit) return false;
  }
  return true;
}

// Word is matched by its first 14 characters, so that a version may follow; Excel and PowerPoint
// must match exactly. An empty result leaves the type open for the stream names to decide.
std::string typeOfApplication(const std::string& application) {
  if (application.compare(0, 14, "Microsoft Word") == 0) return "doc";
  if (application == "Microsoft Excel") return "xls";
  if (application == "Microsoft PowerPoint") return "ppt";
  if (application == "MSProject") return "mpp";
  if (application.find("Windows Installer") != std::string::npos) return "msi";
  if (application.find("Crystal Reports") != std::string::npos) return "rpt";
  return "";
}

std::string cutAtZero(std::string text) {
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// A property value begins with a 32-bit type and its data follows at byte 4, hence 6 bytes for a
// 16-bit number. codePage is left alone on failure.
bool readCodePageProperty(const uint8_t* bytes, uint64_t length, uint64_t value, uint16_t& codePage) {
  if (!fits(value, 6, length) || readLittleEndian32(bytes, uint32_t(value)) != kInt16Value) return false;
  codePage = readLittleEndian16(bytes, uint32_t(value + 4));
  return true;
}

// Needs 4 bytes of type and 8 of time. A time that converts to kNoTime counts as a failure,
// although it has then been stored in `time`.
bool readFileTimeProperty(const uint8_t* bytes, uint64_t length, uint64_t value, int32_t& time) {
  if (!fits(value, 12, length) || readLittleEndian32(bytes, uint32_t(value)) != kFileTimeValue) return false;
  time = fileTimeToTime(readLittleEndian64(bytes, uint32_t(value + 4)));
  return time != FoundFile::kNoTime;
}

// The count behind the type includes the terminating zero and is in bytes for byte strings but in
// 16-bit units for UTF-16. A UTF-16 count of 6 therefore takes 12 bytes, of which 10 are
// converted. UTF-16 text comes out as UTF-8, while byte strings keep their own encoding; utf16
// tells the caller which it got.
bool readStringProperty(const uint8_t* bytes, uint64_t length, uint64_t value, std::string& text, bool& utf16) {
  if (!fits(value, 8, length)) return false;
  const uint32_t type = readLittleEndian32(bytes, uint32_t(value));
  // 64 bits: twice a hostile 32-bit count must not wrap past the test.
  const uint64_t count = readLittleEndian32(bytes, uint32_t(value + 4));
  const char* chars = reinterpret_cast<const char*>(bytes + value + 8);
  if (type == kByteStringValue) {
    if (count == 0 || !fits(value + 8, count, length)) return false;
    text = cutAtZero(std::string(chars, size_t(count - 1)));
    utf16 = false;
    return true;
  }
  if (type == kUtf16StringValue) {
    if (count < 2 || !fits(value + 8, 2 * count, length)) return false;
    text = cutAtZero(convertToUtf8(chars, int32_t(2 * (count - 1)), "UTF-16LE"));
    utf16 = true;
    return true;
  }
  return false;
}

class FileModuleOle : public FileModule {
 public:
  bool scan(const uint8_t* data, uint32_t available) override {
    return available >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
  }
  bool analyze(dt::Reader& window, FoundFile& file) override;

 private:
  bool loadFatSectors(dt::Reader& window, const uint8_t* header);
  bool findEnd(dt::Reader& window, uint64_t& end);
  bool nextSector(dt::Reader& window, uint32_t& sector);
  bool nextMiniSector(uint32_t& miniSector);
  bool readStream(dt::Reader& window, uint32_t sector, uint32_t size, uint8_t* out, uint32_t& copied);
  bool readMiniStream(dt::Reader& window, uint32_t miniSector, uint32_t size, uint8_t* out, uint32_t& copied);
  bool loadMiniFat(dt::Reader& window, const uint8_t* header);
  bool loadMiniStreamSectors(dt::Reader& window, uint32_t sector, uint32_t size);
  static bool parseSummaryInformation(const uint8_t* bytes, uint64_t length, std::string& type, std::string& name,
                                      int32_t& time);

  // The sector number of each FAT sector, in order: element i describes sectors i * 128 to i * 128
  // + 127.
  std::vector<uint32_t> fatSectors_;
  // Which element of fatSectors_ is in fatCache_. A sector number divided by 128 never reaches
  // kFreeEntry, so that value can stand for an empty cache.
  uint32_t cachedFatIndex_ = kFreeEntry;
  uint8_t fatCache_[kSector] = {};
  // For each mini sector, the number of the next one in its chain or a marker.
  std::vector<uint32_t> miniFat_;
  // The sectors that hold the mini stream, in stream order, eight mini sectors in each.
  std::vector<uint32_t> miniStreamSectors_;
  // Kept between candidates so that its full length is allocated once; bytes of an earlier stream
  // may remain in it.
  std::vector<uint8_t> summary_;
};

// Appends to fatSectors_, which the caller must have emptied. The header holds the first 109
// numbers and the DIFAT chain the rest: 300 FAT sectors take 109 from the header, 127 from the
// first DIFAT sector and 64 from the second. Each round lowers remaining, so even a chain that
// loops comes to an end.
bool FileModuleOle::loadFatSectors(dt::Reader& window, const uint8_t* header) {
  uint32_t remaining = readLittleEndian32(header, kFatSectorCountField);
  if (remaining == 0 || remaining > kMostFatSectors) return false;
  const uint32_t inHeader = std::min(remaining, kHeaderFatNumbers);
  for (uint32_t i = 0; i < inHeader; ++i) fatSectors_.push_back(readLittleEndian32(header, kHeaderFatField + 4 * i));
  remaining -= inHeader;
  uint32_t difat = readLittleEndian32(header, kFirstDifatField);
  uint8_t sector[kSector];
  while (remaining > 0) {
    if (!window.read(sectorOffset(difat), sector, kSector)) return false;
    const uint32_t here = std::min(remaining, kNumbersPerDifatSector);
    for (uint32_t i = 0; i < here; ++i) fatSectors_.push_back(readLittleEndian32(sector, 4 * i));
    remaining -= here;
    difat = readLittleEndian32(sector, kNextDifatField);
  }
  return true;
}

// Searches the FAT backwards for the last entry in use, so free sectors at the end are not
// counted. With i = 1 and k = 10 the last used sector is 138, and the file ends at (138 + 2) * 512
// = 71,680: one sector more for the header and one for the sector itself. Fails when the list is
// empty or all entries are free.
bool FileModuleOle::findEnd(dt::Reader& window, uint64_t& end) {
  uint8_t sector[kSector];
  for (size_t i = fatSectors_.size(); i-- > 0;) {
    if (!window.read(sectorOffset(fatSectors_[i]), sector, kSector)) return false;
    for (uint32_t k = kEntriesPerFatSector; k-- > 0;) {
      if (readLittleEndian32(sector, 4 * k) == kFreeEntry) continue;
      // The end of sector i * 128 + k, after the header.
      end = (uint64_t(i) * kEntriesPerFatSector + k + 2) * kSector;
      return true;
    }
  }
  return false;
}

// Replaces `sector` by its FAT entry, which can be a marker, so callers have to test it before
// using it as a position. Sector 300 is entry 44 of FAT sector 2. Chains tend to stay within one
// FAT sector, which is why the last one read is cached. On failure `sector` is unchanged.
bool FileModuleOle::nextSector(dt::Reader& window, uint32_t& sector) {
  const uint32_t index = sector / kEntriesPerFatSector;
  if (index != cachedFatIndex_) {
    if (index >= fatSectors_.size()) return false;
    if (!window.read(sectorOffset(fatSectors_[index]), fatCache_, kSector)) return false;
    cachedFatIndex_ = index;
  }
  sector = readLittleEndian32(fatCache_, 4 * (sector % kEntriesPerFatSector));
  return true;
}

// The counterpart of nextSector for mini sectors; it needs no reading because loadMiniFat has put
// the table in memory.
bool FileModuleOle::nextMiniSector(uint32_t& miniSector) {
  if (miniSector >= miniFat_.size()) return false;
  miniSector = miniFat_[miniSector];
  return true;
}

// `out` must have room for `size` bytes. A stream of 5,000 bytes takes nine whole sectors and 392
// bytes of a tenth. Each round adds to copied until it reaches `size`, so a looping chain ends
// too. When the chain breaks off the result is false, but copied still tells how many bytes are
// good.
bool FileModuleOle::readStream(dt::Reader& window, uint32_t sector, uint32_t size, uint8_t* out, uint32_t& copied) {
  copied = 0;
  while (isRegularSector(sector)) {
    const uint32_t piece = std::min<uint32_t>(kSector, size - copied);
    if (!window.read(sectorOffset(sector), out + copied, piece)) return false;
    copied += piece;
    if (copied == size) return true;
    if (!nextSector(window, sector)) return false;
  }
  return false;
}

bool FileModuleOle::readMiniStream(dt::Reader& window, uint32_t miniSector, uint32_t size, uint8_t* out,
                                   uint32_t& copied) {
  copied = 0;
  while (isRegularSector(miniSector)) {
    // Mini sector 21 lies in the third sector of the mini stream (21 / 8 = 2), 5 * 64 = 320 bytes
    // into it.
    const uint32_t holder = miniSector / kMiniSectorsPerSector;
    if (holder >= miniStreamSectors_.size()) return false;
    const uint64_t at = sectorOffset(miniStreamSectors_[holder]) + (miniSector % kMiniSectorsPerSector) * kMiniSector;
    const uint32_t piece = std::min<uint32_t>(kMiniSector, size - copied);
    if (!window.read(at, out + copied, piece)) return false;
    copied += piece;
    if (copied == size) return true;
    if (!nextMiniSector(miniSector)) return false;
  }
  return false;
}

// Follows the mini FAT's own chain through the FAT, so loadFatSectors must have run. The count
// from the header bounds the walk, and a chain that ends earlier is accepted with what it gave. A
// count of 0 succeeds and leaves the table empty.
bool FileModuleOle::loadMiniFat(dt::Reader& window, const uint8_t* header) {
  const uint32_t count = readLittleEndian32(header, kMiniFatCountField);
  if (count > kMostMiniFatSectors) return false;
  if (count == 0) return true;
  uint32_t sector = readLittleEndian32(header, kFirstMiniFatField);
  uint8_t bytes[kSector];
  for (uint32_t loaded = 0; loaded < count;) {
    if (!isRegularSector(sector) || !window.read(sectorOffset(sector), bytes, kSector)) return false;
    for (uint32_t i = 0; i < kEntriesPerFatSector; ++i) miniFat_.push_back(readLittleEndian32(bytes, 4 * i));
    if (++loaded == count) return true;
    if (!nextSector(window, sector)) return false;
    if (sector == kEndOfChain) return true;
  }
  return true;
}

bool FileModuleOle::loadMiniStreamSectors(dt::Reader& window, uint32_t sector, uint32_t size) {
  // Rounded up, in 64 bits so that a size near the 32-bit limit does not wrap: 1,000 bytes take 2
  // sectors.
  const uint64_t count = (uint64_t(size) + kSector - 1) / kSector;
  if (count > kMostMiniStreamSectors) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!isRegularSector(sector)) return false;
    miniStreamSectors_.push_back(sector);
    if (!nextSector(window, sector)) return false;
    if (sector == kEndOfChain) break;
  }
  return true;
}

// Values that arrive already filled in are kept; only what is still open is looked for. `length`
// must be the number of bytes really read, since every offset found in the stream is tested
// against it.
bool FileModuleOle::parseSummaryInformation(const uint8_t* bytes, uint64_t length, std::string& type,
                                            std::string& name, int32_t& time) {
  // The set count at byte 24 needs 28 bytes.
  if (length <= 27) return false;
  if (readLittleEndian16(bytes, 0) != kByteOrderMark || readLittleEndian16(bytes, 2) != 0) return false;

  // Offset 0 is the stream's own header, so 0 can mean that no set with the wanted format id was
  // found.
  uint64_t set = 0;
  const uint32_t sets = readLittleEndian32(bytes, uint32_t(kSetCountField));
  for (uint64_t i = 0; i < sets; ++i) {
    const uint64_t entry = kFirstSetEntry + i * kSetEntryBytes;
    if (!fits(entry, kSetEntryBytes, length)) break;
    if (std::memcmp(bytes + entry, kSummaryFormatId, sizeof kSummaryFormatId) == 0) {
      set = readLittleEndian32(bytes, uint32_t(entry + 16));
      break;
    }
  }
  if (set == 0 || !fits(set, 8, length)) return false;

  bool titleDone = !name.empty();
  bool timeDone = time != FoundFile::kNoTime;
  bool typeDone = !type.empty();
  uint16_t codePage = kNoCodePage;
  const uint32_t properties = readLittleEndian32(bytes, uint32_t(set + 4));
  // The count comes from the stream and may be far too large; the test of each entry against the
  // length ends the loop in that case.
  for (uint64_t i = 0; i < properties && !(titleDone && timeDone && typeDone); ++i) {
    const uint64_t entry = set + 8 + 8 * i;
    if (!fits(entry, 8, length)) break;
    const uint32_t id = readLittleEndian32(bytes, uint32_t(entry));
    // Value offsets count from the start of the set, not of the stream.
    const uint64_t value = set + readLittleEndian32(bytes, uint32_t(entry + 4));
    if (!titleDone) {
      // The code page is needed only for the title, so it has an effect only when listed before
      // it.
      if (id == kCodePageId) readCodePageProperty(bytes, length, value, codePage);
      if (id == kTitleId) {
        std::string title;
        bool utf16 = false;
        if (readStringProperty(bytes, length, value, title, utf16)) {
          if (!typeDone && title == "Installation Database") {
            type = "msi";
            typeDone = true;
          }
          // Code page 1252 becomes the charset name "CP1252". Text that came from UTF-16 or is
          // stored as UTF-8 needs no conversion, and without a code page the bytes are kept as
          // they are.
          if (!utf16 && codePage != kNoCodePage && codePage != kUtf8CodePage) {
            const std::string charset = "CP" + std::to_string(codePage);
            title = convertToUtf8(title.data(), int32_t(title.size()), charset.c_str());
          }
          name = title;
        }
        // Set even when the value could not be read: only the first title property is tried, and
        // the loop can end early.
        titleDone = true;
      }
    }
    if (!timeDone && id == kLastSaveTimeId) {
      int32_t saved = FoundFile::kNoTime;
      if (readFileTimeProperty(bytes, length, value, saved)) time = saved;
      timeDone = true;
    }
    if (!typeDone && id == kApplicationId) {
      std::string application;
      bool utf16 = false;
      if (readStringProperty(bytes, length, value, application, utf16)) type = typeOfApplication(application);
      typeDone = true;
    }
  }
  return true;
}

bool FileModuleOle::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t header[kSector];
  if (!window.read(0, header, kSector)) return false;
  if (readLittleEndian16(header, kSectorShiftField) != kSectorShift) return false;

  // The loaders append, and one module object can analyze several candidates, so tables of an
  // earlier one have to go first. The cached FAT sector is dropped for the same reason.
  fatSectors_.clear();
  miniFat_.clear();
  miniStreamSectors_.clear();
  cachedFatIndex_ = kFreeEntry;
  // Without FAT sectors no end is found below.
  loadFatSectors(window, header);
  uint64_t size = 0;
  if (!findEnd(window, size)) return false;

  bool rootFound = false;
  uint32_t rootSector = 0;
  uint32_t rootSize = 0;
  bool miniFatLoaded = false;
  bool miniStreamLoaded = false;
  bool summarySeen = false;
  std::string type;
  std::string name;
  int32_t time = FoundFile::kNoTime;
  uint8_t sector[kSector];
  uint32_t directory = readLittleEndian32(header, kFirstDirectoryField);
  for (uint32_t walked = 0; walked < kMostDirectorySectors; ++walked) {
    if (!isRegularSector(directory) || !window.read(sectorOffset(directory), sector, kSector)) return false;
    for (uint32_t e = 0; e < kSector / kEntryBytes; ++e) {
      const uint8_t* entry = sector + e * kEntryBytes;
      const uint16_t nameBytes = readLittleEndian16(entry, kNameLengthField);
      // An unused entry ends the search of this sector only; the walk goes on with the next
      // directory sector.
      if (nameBytes == 0) break;
      if (nameBytes > kMostNameBytes || nameBytes % 2 != 0) return false;
      const uint8_t entryType = entry[kEntryTypeField];
      if (entryType == kEmptyEntry) break;
      if (entryType != kStorageEntry && entryType != kStreamEntry && entryType != kRootEntry) return false;
      const uint32_t first = readLittleEndian32(entry, kFirstSectorField);
      const uint32_t streamSize = readLittleEndian32(entry, kStreamSizeField);
      if (nameIs(entry, nameBytes, u"Root Entry")) {
        // The root entry's chain and size describe the mini stream, so a small summary stream can
        // be read only if this entry came before it.
        rootSector = first;
        rootSize = streamSize;
        rootFound = true;
      } else if (nameIs(entry, nameBytes, u"\x0005SummaryInformation")) {
        if (streamSize != 0 && streamSize <= kMostSummaryBytes) {
          summary_.resize(kMostSummaryBytes);
          // Only the bytes actually copied are examined: a broken chain leaves the rest undefined.
          uint32_t copied = 0;
          // Streams of 4,096 bytes or more have sectors of their own; shorter ones are packed into
          // the mini stream. Its tables are loaded only when such a summary turns up.
          if (streamSize >= kMiniStreamCutoff) {
            readStream(window, first, streamSize, summary_.data(), copied);
          } else {
            if (!miniFatLoaded) miniFatLoaded = loadMiniFat(window, header);
            if (!miniStreamLoaded && rootFound) miniStreamLoaded = loadMiniStreamSectors(window, rootSector, rootSize);
            readMiniStream(window, first, streamSize, summary_.data(), copied);
          }
          // The result is not needed: whatever could not be read stays empty, and the stream names
          // or the "ole" fallback take over.
          parseSummaryInformation(summary_.data(), copied, type, name, time);
        }
        // Also set for an empty, oversized or unreadable summary, so that the search does not wait
        // for another one.
        summarySeen = true;
      }
      // The first entry with a known name decides, unless the summary has already named the type.
      if (type.empty()) {
        for (const StreamKind& kind : streamKinds()) {
          if (nameIs(entry, nameBytes, kind.name)) {
            type = kind.type;
            break;
          }
        }
      }
      if (!type.empty() && summarySeen) break;
    }
    // A directory chain that cannot be followed rejects the candidate, even when type and name are
    // already known.
    if (!nextSector(window, directory)) return false;
    if (directory == kEndOfChain) break;
  }

  file.reset();
  file.setType(type.empty() ? "ole" : type);
  file.setSize(size);
  if (!name.empty()) file.set(found_key::kName, name);
  if (time != FoundFile::kNoTime) file.setInt32(found_key::kTime, time);
  return true;
}

}  // namespace

// The class is local to this namespace, so callers get it only through the FileModule interface.
CountedPointer<FileModule> createFileModuleOle() { return CountedPointer<FileModule>(new FileModuleOle); }

}  // namespace cbr
