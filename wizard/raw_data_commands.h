#pragma once
// Save Raw Data (a range of the selected source into a new image file) and
// Restore Raw Data (an image file onto a range of the selected disk, partition or
// file), both copying under a progress window with Cancel.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "analysis/storage_identity.h"

class DriveSelector;

namespace dt {
class Reader;
class Writer;
}  // namespace dt

// Copies size bytes from readOffset of the reader to writeOffset of the writer
// under a progress window parented to `parent`; a question after each failure sits
// on that window. The end is told in a box: "Complete" only when every byte was
// read, written and flushed, else how many bytes were lost on each side (with
// `note` below either). A copy refused before it starts (both ends one file, the
// ranges overlapping) says why. True when the whole range was processed; false
// after Cancel, No at a question or a refusal.
bool copyRangeWithProgress(GtkWindow* parent, const std::string& title, uint64_t size, dt::Reader& reader,
                           uint64_t readOffset, dt::Writer& writer, uint64_t writeOffset,
                           const StorageIdentity& readerFile = {}, const StorageIdentity& writerFile = {},
                           const std::string& note = "");

void saveRawData(DriveSelector& selector);
void restoreRawData(DriveSelector& selector);
