#pragma once
// Asking for a byte range inside a source or a file.
#include <gtk/gtk.h>

#include <cstdint>

namespace gtk {

// Fits [offset, offset + size) into [0, limit]: an offset past the limit
// becomes the limit, a size reaching past it is cut. True when it changed
// anything. Written so that no sum can wrap, whatever the values.
bool clampRange(uint64_t& offset, uint64_t& size, uint64_t limit);

// A modal dialog with an offset (0 to limit) and a size (0 to maxSize). OK
// with a range reaching past the limit shows the range cut to fit and stays
// open; OK with size 0 stays open too. True when OK accepted a range, which is
// then in offset and size.
bool offsetSizeDialog(GtkWindow* parent, const char* title, uint64_t& offset, uint64_t limit, uint64_t& size,
                      uint64_t maxSize);

}  // namespace gtk
