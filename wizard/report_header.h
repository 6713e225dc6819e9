#pragma once
// The head every text file about the browsed tree starts with (listings, address
// maps, recover reports): title, date, drive, optionally the file system's
// parameters and the filters in force, and a ruler naming the columns of the
// per-file lines the tree's walkers write below it.
#include <ostream>
#include <string>

namespace gtk {
class FileChooser;
class Interface;
}

// Extends the ruler with '-' up to the column (counted in characters, not bytes),
// unless it already reaches it, then appends the label with a blank on each side.
void padReportLine(std::string& line, const char* label, unsigned column);

// The ruler line (without its newline) over the columns of the per-file lines.
std::string reportRuler(bool dates, bool md5, bool addresses);

// "Date: ", the local time as ctime writes it, and an empty line.
void writeReportDate(std::ostream& out);

// One line per status class of the tree's kind with the filter word's choice for
// it, then the empty-folders box and an empty line.
void writeFilters(std::ostream& out, int flags, int fileSystemKind);

// The error box of a text file that could not be written in full; error is the
// system's error number of the failure (its text goes on a line of its own), 0 when
// none is known.
void reportCannotWrite(gtk::Interface& ui, const std::string& path, int error = 0);

// Shows a text file the program wrote in the text window, until it is closed.
void showTextFile(gtk::Interface& ui, gtk::FileChooser& chooser, const std::string& path);
