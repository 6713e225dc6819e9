#pragma once
// Creating output files that cannot replace anything: a file is only ever
// created, never opened over an existing one, so an existing file (a source
// image among them) is never emptied or overwritten.
#include <cstddef>
#include <string>

// Numbered names tried beside a taken one before giving up.
constexpr int kMostNumberedFileNames = 1000;

// Creates the file for writing (mode 0644, a symbolic link not followed). The
// descriptor, or -1 with errno set; an existing name fails with EEXIST.
int createNewFile(const std::string& path);

// Creates the file at the path or, when that name is taken, at the first free
// numbered name beside it ("P.txt" taken gives "P-1.txt"), and sets the path to
// the name used. The descriptor, or -1 with errno set and the path unchanged.
int createUniqueFile(std::string& path, int maxTries = kMostNumberedFileNames);

// Writes the bytes into a file made by createUniqueFile and syncs it. On failure
// errno says why, and the file that was begun is removed: it was made here.
bool writeNewFile(std::string& path, const void* bytes, size_t length);
