/*
 * Writes the head of the text reports and shows or reports on the finished file.
 * TreeInterface::writeReportHeader sets the order: title, date, drive, then partition details and
 * filters if wanted, and last the ruler. The ruler is built left to right by padReportLine, each
 * optional column moving the start of the next, so its switches must match the columns of the
 * lines written below it.
 */
#include "wizard/report_header.h"

#include <glib.h>

#include <ctime>

#include "app/markup.h"
#include "app/text_editor.h"
#include "app/ui_interface.h"
#include "foundation/i18n.h"
#include "tree/report_lines.h"
#include "tree/tree_map.h"
#include "wizard/filter_classes.h"
#include "wizard/tree_interface.h"

namespace {

// Where the ruler's labels go, so that they stand over the columns of the lines
// below: the name column and the size field, then one 20-character column each
// for the date and the checksum, and the address column of 21.
constexpr unsigned kNameColumn = 2;
constexpr unsigned kSizeColumn = 32;
constexpr unsigned kFirstOptionalColumn = 46;
constexpr unsigned kDateWidth = 20;
constexpr unsigned kChecksumWidth = 20;
constexpr unsigned kAddressEnd = 7;  // "Address" ends here, whatever its translation
constexpr unsigned kAddressWidth = 21;

}  // namespace

void padReportLine(std::string& line, const char* label, unsigned column) {
  // A line already past the column gets no dashes, so a long translation pushes later labels right
  // instead of being cut. With "-- Name " (8 characters) and column 32, 24 dashes are added.
  const size_t length = tree::utf8CharacterCount(line);
  if (length < column) line.append(column - length, '-');
  line += ' ';
  line += label;
  line += ' ';
}

std::string reportRuler(bool dates, bool md5, bool addresses) {
  std::string line;
  padReportLine(line, _("Name"), kNameColumn);
  padReportLine(line, _("Size"), kSizeColumn);
  unsigned column = kFirstOptionalColumn;
  if (dates) {
    padReportLine(line, _("Date"), column);
    column += kDateWidth;
  }
  if (md5) {
    padReportLine(line, _("MD5"), column);
    column += kChecksumWidth;
  }
  if (addresses) {
    const std::string address = _("Address");
    const size_t addressLength = tree::utf8CharacterCount(address);
    const unsigned end = column + kAddressEnd;
    const std::string label = address + " / " + _("LBA");
    // Padding is counted back from where "Address" should end. With dates and checksums the column
    // is 46 + 20 + 20 = 86 and the end 93: a 7-letter word is padded to 86, a 10-letter one to 83,
    // and both end at the same place.
    padReportLine(line, label.c_str(), addressLength < end ? unsigned(end - addressLength) : 0);
    column += kAddressWidth;
    padReportLine(line, _("Status"), column);
  }
  return line + "--";
}

void writeReportDate(std::ostream& out) {
  const time_t now = time(nullptr);
  char text[64];  // ctime_r needs 26
  // The text from ctime_r ends in its own newline, so the one added here makes the empty line; the
  // fallback keeps that shape.
  out << _("Date") << ": " << (ctime_r(&now, text) ? text : "\n") << '\n';
}

void writeFilters(std::ostream& out, int flags, int fileSystemKind) {
  out << _("Filters applied to create the listing below") << ":\n";
  for (const FilterClass& row : filterClassesOf(fileSystemKind)) {
    const FilterChoice choice = filterChoiceOf(flags, row.hideBit);
    const char* tag = choice == kFilterHide ? _("Hide") : choice == kFilterOnly ? _("Only") : _("----");
    // The table's label is a message key, translated only when written.
    out << '[' << tag << "] " << _(row.label) << '\n';
  }
  out << '[' << ((flags & tree::kFilterHideEmptyFolders) ? 'x' : ' ') << "] " << _("Hide Empty Folders") << '\n';
  out << '\n';
}

void TreeInterface::writeReportHeader(std::ostream& out, const char* title, bool filters, bool dates, bool md5,
                                      bool addresses) {
  out << title << "\n\n";
  writeReportDate(out);
  tree::Map* map = getMap();
  map->ostreamDriveInfo(out);
  // Partition details go with the address columns and are left out of plain listings.
  if (addresses) {
    map->ostreamPartitionInfo(out);
    out << "\n\n";
  }
  if (filters) writeFilters(out, filterFlags_, map->fileSystemKind());
  out << reportRuler(dates, md5, addresses) << '\n';
}

void reportCannotWrite(gtk::Interface& ui, const std::string& path, int error) {
  std::string text = std::string(_("Cannot write to file:")) + "\n" + gtk::displayFileName(path);
  if (error != 0) text += std::string("\n") + g_strerror(error);
  // The text is escaped once as a whole, after the path and system message were joined, because
  // both may contain markup characters.
  ui.message(false, gtk::markupEscape(text), false, nullptr);
}

void showTextFile(gtk::Interface& ui, gtk::FileChooser& chooser, const std::string& path) {
  gtk::TextEditor viewer(ui, chooser, _("Report"));
  // If loading fails, no window is opened.
  if (viewer.load(path)) viewer.show(nullptr);
}
