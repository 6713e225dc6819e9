#pragma once
// HTML and XML documents: measured by reading text up to the closing tag of the
// root element.
#include "carving/file_module.h"

#include <cstdint>
#include <string>

namespace cbr {

// Tab, line feed, carriage return, printable ASCII and every byte from 0x80 up.
bool isTextByte(uint8_t byte);

class FileModuleText : public FileModule {
 public:
  // The sector begins with "<html", "<body", "<?xml", "<title" or "<!doctype html",
  // in any case.
  bool scan(const uint8_t* data, uint32_t available) override;
  // "xml" after an XML declaration, else "html"; the end is the byte after the
  // root's closing tag plus up to two blanks or line breaks.
  bool analyze(dt::Reader& window, FoundFile& file) override;

  // Reads up to `length` bytes at `offset`, cut at the window's end; `count` is the
  // number of text bytes they begin with. False when none could be read or none is text.
  static bool readTextBlock(dt::Reader& window, uint64_t offset, uint8_t* buffer, uint32_t length, uint32_t& count);
  // The name of the first element in the bytes, passing over "<!" constructs; `end`
  // is the position of the byte (blank, tab, line break or ">") that ended the name.
  static bool findRootElement(const uint8_t* bytes, uint32_t length, std::string& name, uint32_t& end);
};

}  // namespace cbr
