#pragma once
// The spacing a dialog's theme asks for, so that the boxes we pack into a
// dialog's content area line up with its own button row.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

struct DialogSpacing {
  int border = 0;   // "action-area-border"
  int spacing = 0;  // "button-spacing"
};

DialogSpacing dialogSpacing(GtkDialog* dialog);

// Makes the window transient for the parent and centred on it, or centred on
// the screen without one.
void placeOnParent(GtkWindow* window, GtkWindow* parent);

// A modal dialog destroyed with its parent, with Cancel and OK (the default,
// answering GTK_RESPONSE_OK), placed on the parent.
GtkWidget* newOkCancelDialog(GtkWindow* parent, const char* title);

// A vertical box with the theme's spacing and border, packed at the top of the
// dialog's content area without expanding.
GtkWidget* addDialogTopBox(GtkDialog* dialog);

// Packs into the box, without expanding, a row of the caption (with its
// mnemonic) and an entry showing the text in the rest of the width; Enter in
// the entry answers the dialog's default. Returns the entry.
GtkWidget* packCaptionedEntry(GtkWidget* box, const char* caption, const std::string& text, int spacing);

// The label shows the markup, or the plain text when the markup does not parse,
// so that a stray "<" in a message never leaves the label empty.
void setLabelMarkupOrText(GtkLabel* label, const std::string& markup);

}  // namespace gtk
