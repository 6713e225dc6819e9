#include "devices/opener.h"

#include "devices/composite_readers.h"
#include "devices/description_list.h"
#include "devices/reader_device.h"
#include "devices/reader_file.h"
#include "foundation/debug_log.h"
#include "foundation/description_value.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/pointers.h"
#include "foundation/progress.h"
#include "foundation/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string valueOf(const char* description, const char* key) {
  std::string value;
  getDescriptionValue(description, key, value);
  return value;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A byte count read like strtoll (leading white space, an optional sign, digits up
// to the first other character, nothing numeric gives 0). A negative count is
// refused rather than wrapped into a huge one; a count too large for 64 bits
// stays at the largest value.
bool parseByteCount(const std::string& text, uint64_t& count) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '-') return false;
  if (i < text.size() && text[i] == '+') ++i;
  count = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const uint64_t digit = uint64_t(text[i] - '0');
    count = count > (UINT64_MAX - digit) / 10 ? UINT64_MAX : count * 10 + digit;
  }
  return true;
}

bool readByteCount(const char* description, const char* key, uint64_t& count) {
  return parseByteCount(valueOf(description, key), count);
}

void reportOpenFailure(const std::string& what, const std::string& path, FrTreeInterface* ui) {
  reportInitError(what.c_str(), formatPlaceholders(_("invalid file: %1"), path).c_str(), ui);
}

void reportWrongComponentCount(const std::string& what, FrTreeInterface* ui) {
  reportInitError(what.c_str(), _("wrong number of components"), ui);
}

std::unique_ptr<dt::ReaderDevice> openDevice(const std::string& path, const std::string& what, bool readOnly,
                                             FrTreeInterface* ui) {
  std::unique_ptr<dt::ReaderDevice> device(new dt::ReaderDevice());
  if (!device->open(path, readOnly)) {
    // The device's own words say why (refused access, in use, no size).
    if (device->openError().empty()) {
      reportOpenFailure(what, path, ui);
    } else {
      reportInitError(what.c_str(), (path + ": " + device->openError()).c_str(), ui);
    }
    return nullptr;
  }
  return device;
}

std::unique_ptr<dt::Reader> openDeviceReader(const std::string& path, const std::string& what, FrTreeInterface* ui) {
  return openDevice(path, what, true, ui);
}

std::unique_ptr<dt::Writer> openDeviceWriter(const std::string& path, const std::string& what, FrTreeInterface* ui) {
  return openDevice(path, what, false, ui);
}

std::unique_ptr<dt::Reader> openFileReader(const std::string& path, const std::string& what, FrTreeInterface* ui) {
  std::unique_ptr<dt::ReaderFile> file(new dt::ReaderFile());
  if (!file->open(path)) {
    reportOpenFailure(what, path, ui);
    return nullptr;
  }
  return file;
}

std::unique_ptr<dt::Writer> openFileWriter(const std::string& path, const std::string& what, FrTreeInterface* ui) {
  std::unique_ptr<dt::WriterFile> file(new dt::WriterFile());
  if (!file->open(path)) {
    reportOpenFailure(what, path, ui);
    return nullptr;
  }
  return file;
}

// The first list entry with this id, opened one level deeper; an id that is not in
// the list is the path of an image file.
std::unique_ptr<dt::Reader> openComponent(const DescriptionList* list, const std::string& id, FrTreeInterface* ui,
                                          int depth) {
  if (const std::string* item = findDescriptionById(list, id)) return openReader(list, item->c_str(), ui, depth);
  return openFileReader(id, id, ui);
}

// Opens every id of the comma-separated text in order. On failure the readers
// opened so far are released with the vector.
bool openComponents(const DescriptionList* list, const std::string& text, dt::Components& components,
                    FrTreeInterface* ui, int depth) {
  std::vector<std::string> pieces;
  split(text, pieces, ',');
  for (const std::string& piece : pieces) {
    const std::string id = trim(piece, " ");
    if (id.empty()) {
      reportInitError(id.c_str(), _("empty component"), ui);
      return false;
    }
    std::unique_ptr<dt::Reader> component = openComponent(list, id, ui, depth);
    if (!component) return false;
    components.push_back(CountedPointer<dt::Reader>(component.release()));
  }
  return true;
}

std::unique_ptr<dt::Reader> openRange(const std::string& id, const char* description, const dt::Components& components,
                                      FrTreeInterface* ui) {
  if (components.size() != 1) {
    reportWrongComponentCount(id, ui);
    return nullptr;
  }
  uint64_t offset = 0;
  uint64_t size = 0;
  std::unique_ptr<dt::ReaderRange> range(new dt::ReaderRange());
  if (!readByteCount(description, "rangeOffset", offset) || !readByteCount(description, "rangeSize", size) ||
      !range->init(components.front(), offset, size)) {
    reportInitError(id.c_str(), _("invalid offset/size"), ui);
    return nullptr;
  }
  return range;
}

template <typename Raid>
std::unique_ptr<dt::Reader> openRaid(const std::string& id, const char* description, const dt::Components& components,
                                     FrTreeInterface* ui) {
  uint64_t blockSize = 0;
  if (!readByteCount(description, "blockSize", blockSize)) {
    reportInitError(id.c_str(), _("invalid offset/size"), ui);
    return nullptr;
  }
  std::unique_ptr<Raid> raid(new Raid());
  if (!raid->init(components, blockSize)) {
    reportWrongComponentCount(id, ui);
    return nullptr;
  }
  return raid;
}

bool isDeviceType(const std::string& type) { return type == "drive" || type == "partition" || type == "floppy"; }

}  // namespace

void reportInitError(const char* what, const char* reason, FrTreeInterface* ui) {
  if (!what) what = "";
  *debugLog << "Opener: cannot initialize " << what;
  if (reason) *debugLog << " (" << reason << ")";
  *debugLog << '\n';
  if (!ui) return;
  std::string markup = formatPlaceholders(_("Cannot initialize %1"), escapeMarkup(what));
  if (reason) markup += "\n(" + escapeMarkup(reason) + ")";
  ui->message(false, markup, false, nullptr);
}

std::unique_ptr<dt::Reader> openReader(const DescriptionList* list, const char* description, FrTreeInterface* ui,
                                       int depth) {
  const std::string id = valueOf(description, "id");
  if (depth < 0 || depth >= kMaxDescriptionDepth) {
    reportInitError(id.c_str(), _("invalid depth"), ui);
    return nullptr;
  }
  const std::string type = valueOf(description, "type");
  if (isDeviceType(type)) return openDeviceReader(id, id, ui);
  if (type == "file") return openFileReader(id, id, ui);
  if (type != "range" && type != "jbod" && type != "raid0" && type != "raid5") {
    reportInitError(id.c_str(), _("invalid type"), ui);
    return nullptr;
  }
  dt::Components components;
  // The level that failed has shown its box.
  if (!openComponents(list, valueOf(description, "components"), components, ui, depth + 1)) return nullptr;
  if (type == "range") return openRange(id, description, components, ui);
  if (type == "jbod") {
    // Only sizes adding up beyond 64 bits are refused.
    std::unique_ptr<dt::ReaderJBOD> jbod(new dt::ReaderJBOD());
    if (!jbod->setComponents(components)) {
      reportInitError(id.c_str(), _("invalid offset/size"), ui);
      return nullptr;
    }
    return jbod;
  }
  if (type == "raid0") return openRaid<dt::ReaderRAID0>(id, description, components, ui);
  return openRaid<dt::ReaderRAID5>(id, description, components, ui);
}

std::unique_ptr<dt::Writer> openWriter(const char* description, FrTreeInterface* ui) {
  const std::string type = valueOf(description, "type");
  const std::string id = valueOf(description, "id");
  if (isDeviceType(type)) return openDeviceWriter(id, id, ui);
  if (type == "file") return openFileWriter(id, id, ui);
  reportInitError(id.c_str(), _("invalid type"), ui);
  return nullptr;
}
