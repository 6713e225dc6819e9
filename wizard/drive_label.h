#pragma once
// How a source reads in the drive selector and in plain texts: its name, its
// size and kind, and its id.
#include <string>

enum DriveLabelFlags {
  kDriveLabelMarkup = 1,     // Pango markup: size and kind in bold blue, id in italics
  kDriveLabelWithId = 2,     // the id in parentheses (never for folders and files)
  kDriveLabelTranslate = 4,  // the kind word and "Unknown" in the user's language
};

std::string formatDriveLabel(const std::string& description, const std::string& id, const std::string& type,
                             int flags);

// Whether the user may pick a row of the type as a source or destination.
bool isUsableDriveType(const std::string& type);
// Whether rows of the type may have children worth a look-ahead.
bool hasDriveChildren(const std::string& type);
