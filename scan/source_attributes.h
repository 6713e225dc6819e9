#pragma once
// The drive attributes of a chosen source, set in one place for every road that
// opens one: the page where the user picks the source, and the recovery without a
// user. What a source is (a disk with partition tables, a floppy, a volume of its
// own) decides how the analysis reads it, so every road must decide it alike.
#include "devices/driver.h"
#include "foundation/pointers.h"

#include <cstdint>
#include <string>

class DescriptionList;
class FrTreeInterface;

struct SourceChoice {
  std::string description;   // the source's description string, as chosen
  std::string label;         // how the source is shown, in the user's language
  std::string labelBin;      // the same label with its words untranslated
  std::string selectorPath;  // the chosen row of the drive selector; empty when none
};

// Sets "ID" (the description's id), "DESCRIPTION", "DESCRIPTION_BIN", "ID_PATH",
// "USES_PARTITION_TABLES", "IS_FLOPPY" and "OPTIONS" (the whole description), in
// that order. A disk uses partition tables and a floppy drive is a floppy. An image
// file is judged by what it holds: one whose sector 0 is a valid partition table
// (and no boot sector) is a disk; otherwise one of a standard floppy size is a
// floppy; any other is a volume of its own. Other kinds are neither.
void setSourceAttributes(Driver& driver, const SourceChoice& choice);

// The sizes of the usual diskette formats, 160 KB to 2.88 MB.
bool isStandardFloppySize(uint64_t bytes);

// The source a description string names (a device, an image file, or a software
// drive over other sources, whose component ids are looked up in the list, which may
// be null) as 512-byte sectors with its attributes set, shown by the label; null
// after the opener's message (through ui, when there is one) when it cannot be opened,
// with the reason in why when it is not null.
CountedPointer<Driver> openSource(const DescriptionList* list, const std::string& description,
                                  const std::string& label, FrTreeInterface* ui, std::string* why = nullptr);

// An image file as a source of 512-byte sectors with its attributes set, labelled
// by its path; null (with a log line, and the reason in why when it is not null)
// when the file cannot be opened.
CountedPointer<Driver> openImageSource(const std::string& path, std::string* why = nullptr);
