#pragma once
// The pieces of a file listing: the "Directory of" header, the entry columns, the
// counts line, the totals and interruption blocks. Every column is padded by hand,
// so the caller's stream flags (width, fill, adjustment, base) never change a line.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tree {

// The name column is padded to this many characters; a longer name is written whole.
constexpr size_t kReportNameWidth = 32;
// Size, address and sector are right-aligned in fields of this many bytes.
constexpr size_t kReportFieldWidth = 10;

// Characters of a UTF-8 text: every byte that does not continue a character.
// Never reads past the text, even when it is not valid UTF-8.
size_t utf8CharacterCount(const std::string& text);

// Writes the text right-aligned in a field of `width` bytes; a longer one whole.
void writeRightAligned(std::ostream& out, const std::string& text, size_t width);

// The name, blanks up to 32 characters, a blank, "<DIR>" or the size in a field of
// 10, and a blank: the columns every entry line starts with.
void writeNameAndSize(std::ostream& out, const std::string& name, bool directory, uint64_t size);

// The last column without details: the time cell text ("Invalid Time" for none).
void writeTimeColumn(std::ostream& out, uint32_t time);

// The last columns with details: the address in a field of 10, " / ", the sector in
// a field of 10 ("Invalid" for all ones), a blank and the status column.
void writeAddressColumns(std::ostream& out, uint64_t address, uint64_t lba, const std::string& status);

// "Deleted: " for a deleted entry, the status word, and " SE" when the entry's data
// touches unreadable sectors.
std::string statusColumnText(bool deleted, const std::string& statusWord, bool hasUnreadable);

// A newline, "Directory of \" with the path joined by "\", and two newlines.
void writeDirectoryHeaderText(std::ostream& out, const std::vector<std::string>& path);

// "<size text> - <files> file(s) <folders> folder(s)", counts with thousands separators.
void writeCountsText(std::ostream& out, uint64_t bytes, uint64_t files, uint64_t folders);

// A tab, the counts line and a newline.
void writeLevelTotalsText(std::ostream& out, uint64_t bytes, uint64_t files, uint64_t folders);

// A newline, "================ Total ================", a newline and the counts line.
void writeTotalsText(std::ostream& out, uint64_t bytes, uint64_t files, uint64_t folders);

// Two newlines and "*** Interrupted ***" with its newline.
void writeInterruptedText(std::ostream& out);

// "N directory sectors could not be read; files listed there may be missing or
// unnamed", the count with thousands separators, without a newline.
std::string unreadDirectorySectorsText(uint64_t sectors);

}  // namespace tree
