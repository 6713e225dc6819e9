#pragma once
// NTFS structures as text: the information view of a FILE record (its header, every
// attribute header, the values the program understands, the runlists of non-resident
// attributes) and the runlist text written to the debug log.
//
// Every field is read through bounds-tested views: a field beyond the bytes ends the
// view early with "Out Of Range" instead of failing. Labels are translated.
#include <cstdint>
#include <iosfwd>

#include "foundation/byte_view.h"
#include "scan/ntfs_runlist.h"

namespace ntfs {

// "{lcn, clusters}" with a note for sparse, compressed and invalid extents.
void writeExtent(std::ostream& out, const RunlistExtent& extent);
// Each extent and a blank, then the total of the logical clusters and "cluster(s)".
void writeRunlist(std::ostream& out, const Runlist& runlist);

// The whole FILE record of `size` bytes. The update sequence is removed from the
// buffer in place. A buffer under 512 bytes throws std::runtime_error before anything
// is written.
void dumpFileRecord(std::ostream& out, uint8_t* record, uint32_t size);

// The parts of the record view. Views are of the record, an attribute or a value as
// named; each throws std::out_of_range when a field lies beyond its view.
void writeRecordHeader(std::ostream& out, const ConstArray& record);
void writeAttributeHeader(std::ostream& out, const ConstArray& attribute);
void writeNonResidentHeader(std::ostream& out, const ConstArray& attribute);
// The resident part and the value; a value beyond the attribute ends only its own text.
void writeResidentValue(std::ostream& out, const ConstArray& attribute);
void writeStandardInformation(std::ostream& out, const ConstArray& value);
void writeFileName(std::ostream& out, const ConstArray& value);
void writeAttributeList(std::ostream& out, const ConstArray& value);
void writeAttributeListEntry(std::ostream& out, const ConstArray& entry);
void writeIndexRoot(std::ostream& out, const ConstArray& value);
// indexHeader: the index header and what follows it; indexedType picks the key view.
void writeIndexEntries(std::ostream& out, const ConstArray& indexHeader, uint32_t indexedType);
// The four times at the start of times (creation, modification, MFT change, access).
void writeFileTimes(std::ostream& out, const ConstArray& times);
void writeFileTime(std::ostream& out, uint64_t fileTime);
void writeFileReference(std::ostream& out, uint64_t reference);
void writeFileAttributeFlags(std::ostream& out, uint32_t flags);
void writeAttributeType(std::ostream& out, uint32_t type);
// UTF-16LE text; surrogate pairs are kept, a lone surrogate shows as U+FFFD.
void writeUtf16Text(std::ostream& out, const ConstArray& bytes);

}  // namespace ntfs
