#include "carving/module_text.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace cbr {
namespace {

constexpr uint32_t kBlock = 512;
// The longest closing tag searched for, and so the bytes carried from one block to
// the next so that a tag across their boundary is found.
constexpr uint32_t kCarry = 64;
constexpr uint32_t kDeclarationBytes = 5;  // "<?xml"
// A declaration and the smallest root element cannot fit in fewer bytes.
constexpr uint32_t kSmallestXml = 14;
constexpr uint32_t kHtmlSearchStart = 6;  // after "<html" and one byte
constexpr uint32_t kTrailingBreaks = 2;

const char* const kOpenings[] = {"<html", "<body", "<?xml", "<title", "<!doctype html"};

bool startsWithNoCase(const uint8_t* bytes, uint32_t length, const char* text) {
  const size_t textLength = std::strlen(text);
  return length >= textLength && g_ascii_strncasecmp(reinterpret_cast<const char*>(bytes), text, textLength) == 0;
}

bool isNameByte(uint8_t byte) { return g_ascii_isalnum(byte) || byte == ':' || byte == '-' || byte == '+'; }

// XML allows any white space after an element's name, not only a blank.
bool endsName(uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '>'; }

bool isBreakOrBlank(uint8_t byte) { return byte == '\n' || byte == '\r' || byte == ' '; }

}  // namespace

bool isTextByte(uint8_t byte) {
  return byte == 0x09 || byte == 0x0A || byte == 0x0D || (byte >= 0x20 && byte != 0x7F);
}

bool FileModuleText::scan(const uint8_t* data, uint32_t available) {
  for (const char* opening : kOpenings) {
    if (startsWithNoCase(data, available, opening)) return true;
  }
  return false;
}

bool FileModuleText::readTextBlock(dt::Reader& window, uint64_t offset, uint8_t* buffer, uint32_t length,
                                   uint32_t& count) {
  if (offset >= window.size()) return false;
  const uint32_t wanted = uint32_t(std::min<uint64_t>(length, window.size() - offset));
  if (!window.read(offset, buffer, wanted)) return false;
  count = 0;
  while (count < wanted && isTextByte(buffer[count])) ++count;
  return count != 0;
}

bool FileModuleText::findRootElement(const uint8_t* bytes, uint32_t length, std::string& name, uint32_t& end) {
  uint32_t pos = 0;
  while (length - pos >= 3) {
    const void* found = std::memchr(bytes + pos, '<', length - pos);
    if (found == nullptr) return false;
    const uint32_t open = uint32_t(static_cast<const uint8_t*>(found) - bytes);
    if (open + 1 < length && bytes[open + 1] == '!') {
      pos = open + 3;
      if (pos > length) return false;
      continue;
    }
    name.clear();
    for (uint32_t at = open + 1; at < length; ++at) {
      if (endsName(bytes[at])) {
        end = at;
        return true;
      }
      if (!isNameByte(bytes[at])) return false;
      name += char(bytes[at]);
    }
    return false;
  }
  return false;
}

bool FileModuleText::analyze(dt::Reader& window, FoundFile& file) {
  // The carried bytes of the block before, then the block.
  uint8_t view[kCarry + kBlock];
  uint8_t* const block = view + kCarry;
  uint32_t count = 0;
  if (!readTextBlock(window, 0, block, kBlock, count)) return false;

  const bool xml = startsWithNoCase(block, count, "<?xml");
  std::string name = "html";
  uint32_t start = kHtmlSearchStart;
  if (xml) {
    if (count < kSmallestXml) return false;
    uint32_t nameEnd = 0;
    if (!findRootElement(block + kDeclarationBytes, count - kDeclarationBytes, name, nameEnd)) return false;
    start = kDeclarationBytes + nameEnd + 1;
  }
  const std::string tag = "</" + name + ">";
  const uint32_t tagLength = uint32_t(tag.size());
  if (tagLength > kCarry) return false;

  // Positions in the view of tagLength carried bytes and the block; the first block
  // has nothing carried, so its search starts past them.
  uint64_t blockOffset = 0;
  uint32_t from = start + tagLength;
  const uint8_t* const viewStart = block - tagLength;
  for (;;) {
    const uint32_t valid = tagLength + count;
    for (uint32_t at = from; at + tagLength <= valid; ++at) {
      if (g_ascii_strncasecmp(reinterpret_cast<const char*>(viewStart + at), tag.c_str(), tagLength) != 0) continue;
      // View position `at` + tagLength is block position `at`: the byte after the tag.
      uint32_t inBlock = at;
      uint64_t end = blockOffset + inBlock;
      for (uint32_t extra = 0; extra < kTrailingBreaks; ++extra) {
        uint8_t next = 0;
        if (inBlock < count) {
          next = block[inBlock];
        } else if (!window.read(end, &next, 1)) {
          break;
        }
        if (!isBreakOrBlank(next)) break;
        ++inBlock;
        ++end;
      }
      file.reset();
      file.setSize(end);
      file.setType(xml ? "xml" : "html");
      return true;
    }
    // The text ended inside this block, or the window did.
    if (count < kBlock) return false;
    std::memmove(block - tagLength, block + kBlock - tagLength, tagLength);
    blockOffset += kBlock;
    if (!readTextBlock(window, blockOffset, block, kBlock, count)) return false;
    from = 0;
  }
}

}  // namespace cbr
