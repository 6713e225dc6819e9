#pragma once
// Message catalogue access. The text domain is bound at start-up; before that
// gettext returns the untranslated text.
#include <libintl.h>

#define _(text) gettext(text)
#define N_(text) (text)

inline const char* ngettextPlural(const char* singular, const char* plural, unsigned long n) {
  return ngettext(singular, plural, n);
}
