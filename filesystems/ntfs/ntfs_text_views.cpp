/*
 * Turns raw NTFS structures into labelled text for reading by eye. dumpFileRecord drives it: it
 * checks the record, removes the fix-ups, writes the header, then walks the attributes and sends
 * each to the resident or the non-resident writer; resident values go on to a writer chosen by
 * attribute type. Each writer gets a view cut to its own structure, so offsets are relative to
 * that structure. A std::out_of_range from a writer is caught in writeResidentValue or
 * dumpFileRecord, which keep the text produced so far and add an out-of-range line. Nested text is
 * gathered in a string stream first so that it can be indented as a block.
 */
#include "filesystems/ntfs/ntfs_text_views.h"

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/charsets.h"
#include "foundation/date_time.h"
#include "foundation/file_time.h"
#include "foundation/i18n.h"
#include "foundation/text.h"
#include "scan/boot_sector.h"
#include "scan/ntfs_record.h"

namespace {

// "label:\t"; the value follows.
std::ostream& field(std::ostream& out, const char* label) { return out << label << ":\t"; }
// The same on a new line.
std::ostream& nextField(std::ostream& out, const char* label) { return out << '\n' << label << ":\t"; }

// The view's part from offset on, tested in 64 bits so a sum never wraps.
ConstArray part(const ConstArray& view, uint64_t offset, uint64_t length) {
  // The length is tested first so that the subtraction cannot wrap. In a view of 100 bytes, offset
  // 90 with length 20 throws because 90 is above 80, while offset 100 with length 0 gives an empty
  // view.
  if (length > view.size() || offset > view.size() - length) throw std::out_of_range("ntfs text view");
  return ConstArray(view.data() + offset, uint32_t(length));
}

// text with a tab before every line, in braces after the heading.
void writeBlock(std::ostream& out, const char* heading, const std::string& text) {
  out << heading << " {\n";
  printIndented(out, text.c_str(), "\t");
  out << "}\n";
}

void writeOutOfRange(std::ostream& out) { out << '\n' << _("Out Of Range") << '\n'; }

// Null for a value outside 0 to 3; the caller then prints the number.
const char* namespaceName(uint8_t nameSpace) {
  switch (nameSpace) {
    case 0:
      return _("POSIX");
    case 1:
      return _("WIN32");
    case 2:
      return _("DOS");
    case 3:
      return _("WIN32 and DOS");
    default:
      return nullptr;
  }
}

struct FlagName {
  uint32_t bit;
  const char* name;
};

// N_ only marks the names for translation, since the table is built once; writeFileAttributeFlags
// translates them with _ when it prints.
const FlagName kFileAttributeNames[] = {
    {0x1, N_("Read-only")},
    {0x2, N_("Hidden")},
    {0x4, N_("System")},
    {0x8, N_("Volume")},
    {0x10, N_("DOS Directory")},
    {0x20, N_("Archive")},
    {0x40, N_("Device")},
    {0x80, N_("Normal")},
    {0x100, N_("Temporary")},
    {0x200, N_("Sparse")},
    {0x400, N_("Reparse Point")},
    {0x800, N_("Compressed")},
    {0x1000, N_("Offline")},
    {0x2000, N_("Not Content Indexed")},
    {0x4000, N_("Encrypted")},
    {0x10000000, N_("Directory")},
    {0x20000000, N_("View indexed")},
};
// The complement of the bits in the table, which cover 0x7FFF and 0x30000000. A bit that gets a
// name there must be cleared here, or it is shown both by name and under "Left".
constexpr uint32_t kUnnamedFileAttributes = 0xCFFF8000;

// Null for a type without a name here; writeAttributeType then prints the type as a decimal
// number.
const char* attributeTypeName(uint32_t type) {
  switch (type) {
    case 0x10:
      return _("STANDARD_INFORMATION");
    case 0x20:
      return _("ATTRIBUTE_LIST");
    case 0x30:
      return _("FILE_NAME");
    case 0x40:
      return _("OBJECT_ID");
    case 0x50:
      return _("SECURITY_DESCRIPTOR");
    case 0x60:
      return _("VOLUME_NAME");
    case 0x70:
      return _("VOLUME_INFORMATION");
    case 0x80:
      return _("DATA");
    case 0x90:
      return _("INDEX_ROOT");
    case 0xA0:
      return _("INDEX_ALLOCATION");
    case 0xB0:
      return _("BITMAP");
    case 0xC0:
      return _("REPARSE_POINT");
    case 0xD0:
      return _("EA_INFORMATION");
    case 0xE0:
      return _("EA");
    case 0xF0:
      return _("PROPERTY_SET");
    case 0x100:
      return _("LOGGED_UTILITY_STREAM");
    default:
      return nullptr;
  }
}

// "Name Length:\tn, Offset:\to\t'name'\n" for a name of n units at o in view.
void writeName(std::ostream& out, const ConstArray& view, uint32_t length, uint32_t offset) {
  // The length counts UTF-16 units of two bytes: 4 units at offset 24 take bytes 24 to 31. The
  // offset is bounds-checked even for an empty name.
  field(out, _("Name Length")) << length << ", ";
  field(out, _("Offset")) << offset << "\t'";
  ntfs::writeUtf16Text(out, part(view, offset, uint64_t(length) * 2));
  out << "'\n";
}

// "--- Entry Offset: o, Size: s ---"
void writeEntryLine(std::ostream& out, uint64_t offset, uint32_t size) {
  out << "--- " << _("Entry Offset") << ": " << offset << ", " << _("Size") << ": " << size << " ---\n";
}

}  // namespace

namespace ntfs {

void writeExtent(std::ostream& out, const RunlistExtent& extent) {
  // clusters is the logical length and clustersOnDisk the space really taken. 16 clusters at 1000
  // with 5 on disk print as {1000, 16 (compressed to 5)}; with 0 on disk they are sparse; 0
  // clusters with 5 on disk are a compressed chain. Equality is tested first, so 0 and 0 count as
  // plain, and what is left at the end has more clusters on disk than logical ones.
  out << '{' << extent.lcn << ", " << extent.clusters;
  if (extent.clustersOnDisk == extent.clusters) {
    // plain
  } else if (extent.clustersOnDisk == 0) {
    out << "  (" << _("sparse") << ')';
  } else if (extent.clusters == 0) {
    out << " (" << _("compressed chain") << ' ' << extent.clustersOnDisk << ')';
  } else if (extent.clusters > extent.clustersOnDisk) {
    out << " (" << _("compressed to") << ' ' << extent.clustersOnDisk << ')';
  } else {
    out << ", " << extent.clustersOnDisk << " (" << _("invalid") << ')';
  }
  out << '}';
}

void writeRunlist(std::ostream& out, const Runlist& runlist) {
  for (const RunlistExtent& extent : runlist) {
    writeExtent(out, extent);
    out << ' ';
  }
  const uint64_t total = runlistClusterCount(runlist);
  // The cast matters only for choosing the plural form; the number printed is the full 64-bit
  // total.
  out << total << ' ' << ngettext("cluster", "clusters", static_cast<unsigned long>(total));
}

void writeUtf16Text(std::ostream& out, const ConstArray& bytes) {
  // Decoded as a whole so a character outside the BMP (a surrogate pair) shows as
  // itself; a lone surrogate still shows as U+FFFD.
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  // An odd last byte is dropped: 5 bytes give 2 units.
  for (uint32_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(bytes.getLE16(i));
  out << utf16ToUtf8(units.data(), uint32_t(units.size()));
}

void writeAttributeType(std::ostream& out, uint32_t type) {
  const char* name = attributeTypeName(type);
  if (name)
    out << name;
  else
    out << type;
}

// Leaves its line open, so the caller has to follow with nextField or a line break.
void writeFileAttributeFlags(std::ostream& out, uint32_t flags) {
  field(out, _("Attributes"));
  bool first = true;
  for (const FlagName& flag : kFileAttributeNames) {
    if ((flags & flag.bit) == 0) continue;
    out << (first ? " " : ", ") << _(flag.name);
    first = false;
  }
  // Bits without a name are shown together as one decimal number: 0x8020 gives Archive and then
  // 32768 left.
  if ((flags & kUnnamedFileAttributes) != 0) {
    out << ", ";
    field(out, _("Left")) << (flags & kUnnamedFileAttributes);
  }
}

void writeFileReference(std::ostream& out, uint64_t reference) {
  // The low 48 bits are the record number and the high 16 the sequence number: 0x0003000000000029
  // is record 41, sequence 3.
  field(out, _("File Reference")) << fileReferenceToIndex(reference) << ", ";
  field(out, _("Sequence Number")) << (reference >> 48) << '\n';
}

void writeFileTime(std::ostream& out, uint64_t fileTime) {
  // The raw value is written in any case, so a time that converts to -1 still shows its number,
  // only without a date.
  out << fileTime;
  const int32_t time = fileTimeToUnixTime(fileTime);
  if (time != -1) out << '\t' << formatTimeCell(uint32_t(time));
}

// Takes the four 64-bit times that $STANDARD_INFORMATION holds at offset 0 and $FILE_NAME at
// offset 8; both callers pass exactly those 32 bytes.
void writeFileTimes(std::ostream& out, const ConstArray& times) {
  // The first field continues on the current line, and nextField breaks the line before each later
  // one, so the last needs its own line break.
  field(out, _("Creation Time"));
  writeFileTime(out, times.getLE64(0));
  nextField(out, _("Modification Time"));
  writeFileTime(out, times.getLE64(8));
  nextField(out, _("MFT Modification Time"));
  writeFileTime(out, times.getLE64(16));
  nextField(out, _("Access Time"));
  writeFileTime(out, times.getLE64(24));
  out << '\n';
}

void writeRecordHeader(std::ostream& out, const ConstArray& record) {
  const ConstArray magic = part(record, 0, 4);
  field(out, _("Magic")) << '\'' << convertShortName(reinterpret_cast<const char*>(magic.data()), 4) << "'\n";
  const uint16_t usaOffset = record.getLE16(4);
  field(out, _("Update Sequence Offset")) << usaOffset << ", ";
  field(out, _("Size")) << record.getLE16(6);
  nextField(out, _("Log Sequence Number")) << record.getLE64(8) << '\n';
  field(out, _("Sequence Number")) << record.getLE16(16);
  nextField(out, _("Reference Count")) << record.getLE16(18);
  nextField(out, _("Attributes Offset")) << record.getLE16(20);
  const uint16_t flags = record.getLE16(22);
  nextField(out, _("Flags"));
  if (flags & 0x1) out << ' ' << _("In use");
  if (flags & 0x2) out << ' ' << _("Directory");
  // Only the two lowest bits have names; the others are shown as one number.
  if (flags & ~0x3) {
    out << ", ";
    field(out, _("Left")) << (flags & ~0x3);
  }
  nextField(out, _("Used Bytes")) << record.getLE32(24);
  nextField(out, _("Allocated Bytes")) << record.getLE32(28);
  out << '\n' << _("Base") << ' ';
  writeFileReference(out, record.getLE64(32));
  field(out, _("Next Attribute Instance")) << record.getLE16(40);
  // The two fields at 42 and 44 exist only when the update sequence array starts after them, at
  // 48. An array that starts at 42 occupies those bytes itself.
  if (usaOffset == 48) {
    nextField(out, _("Unknown 0x2A-0x2B")) << record.getLE16(42);
    nextField(out, _("XP MFT Index")) << record.getLE32(44);
  }
  out << '\n';
}

// Writes the first 16 bytes, which resident and non-resident attributes share, and the name. The
// name's offset counts from the start of the attribute.
void writeAttributeHeader(std::ostream& out, const ConstArray& attribute) {
  field(out, _("Type"));
  writeAttributeType(out, attribute.getLE32(0));
  nextField(out, _("Size")) << attribute.getLE32(4);
  nextField(out, _("Non-resident")) << unsigned(attribute.getU8(8)) << '\n';
  writeName(out, attribute, attribute.getU8(9), attribute.getLE16(10));
  field(out, _("Flags")) << attribute.getLE16(12);
  nextField(out, _("Instance")) << attribute.getLE16(14) << '\n';
}

void writeNonResidentHeader(std::ostream& out, const ConstArray& attribute) {
  field(out, _("Start VCN")) << attribute.getLE64(16);
  nextField(out, _("Last VCN")) << attribute.getLE64(24);
  const uint16_t runlistOffset = attribute.getLE16(32);
  nextField(out, _("Runlist Offset")) << runlistOffset;
  // An offset at or past the end of the attribute skips only the runlist; the sizes below are
  // still written.
  if (runlistOffset < attribute.size()) {
    // The length of the runlist is not stored, so the parser gets everything up to the end of the
    // attribute.
    const ConstArray pairs = part(attribute, runlistOffset, attribute.size() - runlistOffset);
    RunlistParser runs;
    out << '\t';
    // Both steps must succeed before the extents are used; otherwise the raw bytes are shown in
    // hex so that the damage can be seen. Only this attribute's own runlist is decoded, so an
    // attribute split over several records shows just the piece held here.
    if (runs.parse(pairs.data(), pairs.size()) && runs.finish()) {
      writeRunlist(out, runs.extents());
    } else {
      field(out, _("Invalid Runlist")) << hexList(pairs.data(), pairs.size());
    }
  }
  nextField(out, _("Compression Unit Size")) << attribute.getLE16(34);
  nextField(out, _("Allocated Size")) << attribute.getLE64(40);
  nextField(out, _("Real Size")) << attribute.getLE64(48);
  nextField(out, _("Initialized Size")) << attribute.getLE64(56) << '\n';
}

void writeResidentValue(std::ostream& out, const ConstArray& attribute) {
  const uint32_t length = attribute.getLE32(16);
  const uint16_t offset = attribute.getLE16(20);
  field(out, _("Stream Length")) << length << ", ";
  field(out, _("Offset")) << offset;
  nextField(out, _("Indexed")) << unsigned(attribute.getU8(22)) << '\n';

  const uint32_t type = attribute.getLE32(0);
  // Kept outside the try block so that whatever a writer produced before it threw is still there
  // to print.
  std::ostringstream text;
  bool outOfRange = false;
  try {
    // Inside the try block because length and offset come from the disk: a value reaching past its
    // attribute gives no stream block, only the out-of-range line.
    const ConstArray value = part(attribute, offset, length);
    switch (type) {
      case 0x10:
        writeStandardInformation(text, value);
        break;
      case 0x30:
        writeFileName(text, value);
        break;
      case 0x60:
        field(text, _("Volume Name")) << '\'';
        writeUtf16Text(text, value);
        text << "'\n";
        break;
      case 0x20:
        writeAttributeList(text, value);
        break;
      case 0x90:
        writeIndexRoot(text, value);
        break;
      // Types without a writer leave text empty, and no stream block is written for them.
      default:
        break;
    }
  } catch (const std::out_of_range&) {
    outOfRange = true;
  }
  // The partial text comes before the out-of-range line, so the line marks where decoding stopped.
  if (!text.str().empty()) writeBlock(out, _("Stream"), text.str());
  if (outOfRange) writeOutOfRange(out);
}

// The fields up to the class ID take 48 bytes and are read in any case.
void writeStandardInformation(std::ostream& out, const ConstArray& value) {
  writeFileTimes(out, part(value, 0, 32));
  writeFileAttributeFlags(out, value.getLE32(32));
  nextField(out, _("Versions Number")) << value.getLE32(36);
  nextField(out, _("Version")) << value.getLE32(40);
  nextField(out, _("Class ID")) << value.getLE32(44);
  // The four later fields end at byte 72 and are absent from the short form, so a value of 48 to
  // 71 bytes stops at the class ID.
  if (value.size() >= 72) {
    nextField(out, _("Owner ID")) << value.getLE32(48);
    nextField(out, _("Security ID")) << value.getLE32(52);
    nextField(out, _("Quota Charged")) << value.getLE64(56);
    nextField(out, _("Update Sequence Number")) << value.getLE64(64);
  }
  out << '\n';
}

// Serves both the $FILE_NAME attribute and the keys of a directory index, which have the same
// layout.
void writeFileName(std::ostream& out, const ConstArray& value) {
  out << _("Parent") << ' ';
  writeFileReference(out, value.getLE64(0));
  writeFileTimes(out, part(value, 8, 32));
  field(out, _("Allocated Size")) << value.getLE64(40);
  nextField(out, _("Real Size")) << value.getLE64(48) << '\n';
  writeFileAttributeFlags(out, value.getLE32(56));
  const uint8_t length = value.getU8(64);
  // Without the cast the stream would print a uint8_t as a character.
  nextField(out, _("File Name Length")) << unsigned(length);
  const uint8_t nameSpace = value.getU8(65);
  nextField(out, _("File Namespace"));
  if (const char* name = namespaceName(nameSpace))
    out << name;
  else
    out << unsigned(nameSpace);
  nextField(out, _("File Name")) << '\'';
  // The name starts at byte 66 and its length is in UTF-16 units, so a name of 10 units needs a
  // value of at least 86 bytes.
  writeUtf16Text(out, part(value, 66, uint64_t(length) * 2));
  out << "'\n";
}

void writeAttributeList(std::ostream& out, const ConstArray& value) {
  uint64_t offset = 0;
  while (offset < value.size()) {
    // Only the first 6 bytes are asked for, enough to reach the size at offset 4; a tail shorter
    // than that throws.
    const uint16_t size = part(value, offset, 6).getLE16(4);
    writeEntryLine(out, offset, size);
    // The fixed fields, up to the instance at bytes 24 and 25, take 26 bytes. The test also stops
    // a size of 0 from repeating the same entry forever. The entry line is already out, so the
    // error follows the size that caused it.
    if (size <= 25) {
      out << _("Error") << ": " << _("Entry Size") << '\n';
      return;
    }
    writeAttributeListEntry(out, part(value, offset, size));
    offset += size;
  }
}

void writeAttributeListEntry(std::ostream& out, const ConstArray& entry) {
  field(out, _("Type"));
  writeAttributeType(out, entry.getLE32(0));
  nextField(out, _("Size")) << entry.getLE16(4) << '\n';
  // The view ends with the entry, so a name that would run into the next entry throws instead of
  // being shown.
  writeName(out, entry, entry.getU8(6), entry.getU8(7));
  field(out, _("VCN")) << entry.getLE64(8) << '\n';
  writeFileReference(out, entry.getLE64(16));
  field(out, _("Instance")) << entry.getLE16(24) << "\n\n";
}

void writeIndexRoot(std::ostream& out, const ConstArray& value) {
  const uint32_t indexedType = value.getLE32(0);
  field(out, _("Type"));
  writeAttributeType(out, indexedType);
  nextField(out, _("Collation Rule")) << value.getLE32(4);
  nextField(out, _("Index Allocation Entry Size")) << value.getLE32(8);
  nextField(out, _("Clusters Per Index Record")) << unsigned(value.getU8(12)) << '\n';
  // The index header follows the 16 bytes of root fields, and the offsets in it count from its own
  // start. The indexed type goes along because it decides whether keys can be shown as file names.
  writeIndexEntries(out, ConstArray(value, 16), indexedType);
}

// Writes the entries of this one node; the VCN of a sub-node is printed but not followed. The walk
// ends at the entry flagged last, at a size under 16, or with an exception on leaving the view.
// The sizes in the header are printed but do not bound it.
void writeIndexEntries(std::ostream& out, const ConstArray& indexHeader, uint32_t indexedType) {
  field(out, _("Index Entries Offset")) << indexHeader.getLE32(0);
  nextField(out, _("Index Entries Size")) << indexHeader.getLE32(4);
  nextField(out, _("Allocated Index Entries Size")) << indexHeader.getLE32(8);
  const uint8_t flags = indexHeader.getU8(12);
  nextField(out, _("Flags")) << unsigned(flags);
  if (flags != 0) out << ' ' << _("large index");
  out << '\n';

  uint64_t offset = indexHeader.getLE32(0);
  for (;;) {
    // Entries are at least 16 bytes, so the walk leaves the view and ends.
    if (offset >= indexHeader.size()) throw std::out_of_range("ntfs index entry");
    // The view runs to the end of the index because the entry's own size is not known until it has
    // been read from it.
    const ConstArray entry(indexHeader, uint32_t(offset));
    const uint16_t size = entry.getLE16(8);
    writeEntryLine(out, offset, size);
    if (size <= 15) {
      out << _("Error") << ": " << _("Entry Size") << "\n\n";
      return;
    }
    writeFileReference(out, entry.getLE64(0));
    field(out, _("Size")) << size;
    const uint16_t keySize = entry.getLE16(10);
    nextField(out, _("Stream Size")) << keySize;
    const uint8_t entryFlags = entry.getU8(12);
    nextField(out, _("Flags")) << unsigned(entryFlags);
    if (entryFlags & 0x1) {
      out << ' ' << _("node");
      // The size is at least 16 here, so the subtraction cannot wrap.
      nextField(out, _("Node VCN")) << entry.getLE64(size - 8u);
    }
    // Tested after the sub-node, which the last entry may have, and before the key, which it
    // lacks.
    if (entryFlags & 0x2) {
      out << ' ' << _("last") << '\n';
      return;
    }
    // Only an index over $FILE_NAME has keys that writeFileName can decode; for others the fields
    // above are all that is shown.
    if (indexedType == 0x30) {
      out << '\n';
      writeFileName(out, part(entry, 16, keySize));
    }
    offset += size;
  }
}

// Removes the fix-ups in the caller's buffer, so record is changed by the dump.
void dumpFileRecord(std::ostream& out, uint8_t* record, uint32_t size) {
  NtfsFileRecordParser parser(ConstArray(record, size));  // refuses a buffer under 512 bytes
  NtfsFileRecordHeader header;
  // A failed check is only reported and the dump goes on, since a damaged record is worth seeing
  // too.
  if (!parser.parseHeader(header)) out << _("Invalid NTFS File Record") << '\n';
  Array bytes(record, size);
  // Has to come before the fields are written, because attribute data can cross the sector ends
  // where the update sequence number stands.
  if (!NtfsRecordParser::fixup(bytes, true)) out << _("Invalid Update Sequence") << '\n';

  const ConstArray view(bytes);
  std::ostringstream attributes;
  bool outOfRange = false;
  try {
    // Goes straight to out, so the header fields come before the attribute block and survive an
    // exception thrown later.
    writeRecordHeader(out, view);
    // The record's own field, also where the header check failed.
    uint64_t offset = view.getLE16(20);
    const NtfsAttributesParser walker(view);
    for (;;) {
      attributes << _("Attribute Offset") << ": " << offset << '\n';
      NtfsAttributeHeader attr;
      // The offset is the only input to nextAttribute; the type, length and resident flag used
      // below are its results.
      attr.offset = uint32_t(offset);
      if (!walker.nextAttribute(attr)) {
        attributes << '\n' << _("Invalid Attribute") << '\n';
        break;
      }
      if (attr.type == kNtfsEndOfAttributes) {
        attributes << "$END\n";
        break;
      }
      // Cut to this attribute's length, so a bad offset inside it cannot show bytes of the next
      // one.
      const ConstArray attribute = part(view, attr.offset, attr.length);
      writeAttributeHeader(attributes, attribute);
      if (attr.resident)
        writeResidentValue(attributes, attribute);
      else
        writeNonResidentHeader(attributes, attribute);
      attributes << '\n';
      offset += attr.length;  // at least 24, and the attribute ends inside the record
    }
  } catch (const std::out_of_range&) {
    outOfRange = true;
  }
  // Attributes decoded before an exception are still written; if the header itself threw, there
  // are none and the block is left out.
  if (!attributes.str().empty()) writeBlock(out, _("Attributes"), attributes.str());
  if (outOfRange) writeOutOfRange(out);
}

}  // namespace ntfs
