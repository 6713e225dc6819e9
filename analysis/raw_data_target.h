#pragma once
// The file Save Raw Data writes a range of the source into. It is always a file
// made in this run: a name the user chose that exists already (the dialog has
// asked) is kept, and the data goes into the next free numbered name beside it,
// so no file the program did not make is emptied. A target on the source media
// or a device node is refused before anything is made.
#include <string>

class DescriptionList;
class Driver;

namespace dt {
class WriterFile;
}

struct RawDataTarget {
  bool opened = false;
  // The file the writer was opened on: the chosen name or a numbered one beside it.
  std::string path;
  // True when the chosen name was taken and `path` is the numbered name.
  bool renamed = false;
  // Why nothing was opened (with the system's cause), or after a rename the note
  // that names the file written; empty otherwise.
  std::string message;
};

// Checks the chosen path against the source of the driver (with the software
// drives of the list, which may be null), creates the new file and opens the
// writer on it.
RawDataTarget openRawDataTarget(const Driver* source, const DescriptionList* list, const std::string& chosen,
                                dt::WriterFile& writer);
