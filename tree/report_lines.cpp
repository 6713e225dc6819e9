/*
 * Builds the text of a file listing on an output stream, from single columns up to whole blocks.
 * Numbers are turned into strings first and then go out through unformatted write and put calls,
 * with the padding worked out from the text's length. The blocks nest: the totals block ends with
 * a level's counts line, which wraps the bare counts in a tab and a newline. No stream error is
 * looked at here; it stays in the stream's state for the caller.
 */
#include "tree/report_lines.h"

#include "foundation/date_time.h"
#include "foundation/file_names.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

namespace tree {

namespace {

constexpr uint64_t kInvalidLba = ~uint64_t{0};

void writeText(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The pointer must not be null and its text must end in a NUL, since std::string measures it.
void writeText(std::ostream& out, const char* text) { writeText(out, std::string(text)); }

// Goes out in pieces of at most 64: a count of 70 writes 64 blanks and then 6, and 0 writes
// nothing.
void writeBlanks(std::ostream& out, size_t count) {
  static const std::string blanks(64, ' ');
  while (count > 0) {
    const size_t piece = count < blanks.size() ? count : blanks.size();
    out.write(blanks.data(), static_cast<std::streamsize>(piece));
    count -= piece;
  }
}

}  // namespace

size_t utf8CharacterCount(const std::string& text) {
  size_t count = 0;
  for (const char c : text) {
    // Continuation bytes have the form 10xxxxxx. In C3 A9, one accented letter, C3 masks to C0 and
    // is counted, while A9 masks to 80 and is not.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void writeRightAligned(std::ostream& out, const std::string& text, size_t width) {
  // The test also guards the unsigned subtraction: 12 bytes in a field of 10 would otherwise wrap
  // around to a huge number of blanks.
  if (text.size() < width) writeBlanks(out, width - text.size());
  writeText(out, text);
}

void writeNameAndSize(std::ostream& out, const std::string& name, bool directory, uint64_t size) {
  writeText(out, name);
  const size_t characters = utf8CharacterCount(name);
  // Padding goes by characters, not bytes, so a name of 5 characters in 7 bytes still gets 27
  // blanks. From 32 characters on, only the separating blank below follows.
  if (characters < kReportNameWidth) writeBlanks(out, kReportNameWidth - characters);
  out.put(' ');
  writeRightAligned(out, directory ? std::string("<DIR>") : formatInteger(size), kReportFieldWidth);
  out.put(' ');
}

void writeTimeColumn(std::ostream& out, uint32_t time) { writeText(out, formatTimeCell(time)); }

void writeAddressColumns(std::ostream& out, uint64_t address, uint64_t lba, const std::string& status) {
  writeRightAligned(out, formatInteger(address), kReportFieldWidth);
  writeText(out, " / ");
  writeRightAligned(out, lba == kInvalidLba ? std::string(_("Invalid")) : formatInteger(lba), kReportFieldWidth);
  out.put(' ');
  writeText(out, status);
}

// A deleted entry with the word "Good" and unreadable data gives "Deleted: Good SE" when
// untranslated.
std::string statusColumnText(bool deleted, const std::string& statusWord, bool hasUnreadable) {
  std::string text;
  if (deleted) {
    text += _("Deleted");
    text += ": ";
  }
  text += statusWord;
  if (hasUnreadable) {
    text += ' ';
    text += _("SE");
  }
  return text;
}

void writeDirectoryHeaderText(std::ostream& out, const std::vector<std::string>& path) {
  out.put('\n');
  writeText(out, _("Directory of"));
  writeText(out, " \\");
  writeText(out, joinPathComponents(path));
  writeText(out, "\n\n");
}

// Adds no tab or newline, so the counts can also stand inside a line of the caller's.
void writeCountsText(std::ostream& out, uint64_t bytes, uint64_t files, uint64_t folders) {
  writeText(out, formatSize(bytes));
  writeText(out, " - ");
  writeText(out, formatThousands(files));
  out.put(' ');
  writeText(out, _("file(s)"));
  out.put(' ');
  writeText(out, formatThousands(folders));
  out.put(' ');
  writeText(out, _("folder(s)"));
}

void writeLevelTotalsText(std::ostream& out, uint64_t bytes, uint64_t files, uint64_t folders) {
  out.put('\t');
  writeCountsText(out, bytes, files, folders);
  out.put('\n');
}

void writeTotalsText(std::ostream& out, uint64_t bytes, uint64_t files, uint64_t folders) {
  // Both rules come from this one string, so they stay equally long.
  static const std::string rule(16, '=');
  out.put('\n');
  writeText(out, rule);
  out.put(' ');
  writeText(out, _("Total"));
  out.put(' ');
  writeText(out, rule);
  out.put('\n');
  writeLevelTotalsText(out, bytes, files, folders);
}

std::string unreadDirectorySectorsText(uint64_t sectors) {
  return formatPlaceholders(_("%1 directory sectors could not be read; files listed there may be missing or unnamed"),
                            formatThousands(sectors));
}

void writeInterruptedText(std::ostream& out) {
  writeText(out, "\n\n*** ");
  writeText(out, _("Interrupted"));
  writeText(out, " ***\n");
}

}  // namespace tree
