#pragma once
// Which of two version texts is newer. Versions are "<name> <revision>", e.g.
// "Quarvik v110714"; only their numbers count, compared as numbers and in
// order, so "v20000" is older than "v110714" and a text without the program's
// name ("" + " v110714") compares like one with it.
#include <string>

// Negative, zero or positive as `a` is older than, as new as or newer than `b`.
// Missing trailing numbers count as 0 ("v1.2" equals "v1.2.0").
int compareVersions(const std::string& a, const std::string& b);

// True when `offered` is newer than `current`; a text without any number is never newer.
bool isNewerVersion(const std::string& offered, const std::string& current);
