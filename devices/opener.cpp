#include "devices/opener.h"

#include "devices/component_ids.h"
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

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The smallest stripe block: the sector size everything above the readers sees.
// A smaller or uneven block splits every sector over members, and reads then crawl.
constexpr uint64_t kBlockUnit = 512;

// Why an open failed: the cause, and the component whose opening it was when the
// failure lies below the description asked for (the innermost one).
struct Failure {
  std::string component;
  std::string cause;
};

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

// A whole decimal number and nothing else but white space around it; false for
// anything that is not one, or does not fit 64 bits.
bool parseWholeNumber(const std::string& text, uint64_t& value) {
  const std::string digits = trim(text, " \t\n\v\f\r");
  size_t i = digits.size() > 0 && digits[0] == '+' ? 1 : 0;
  if (i == digits.size()) return false;
  value = 0;
  for (; i < digits.size(); ++i) {
    if (!isDigit(digits[i])) return false;
    const uint64_t digit = uint64_t(digits[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

bool fail(Failure& failure, const std::string& cause) {
  failure.cause = cause;
  return false;
}

// The box's reason, and the text a caller without a box prints.
std::string reasonOf(const Failure& failure) {
  if (failure.component.empty()) return failure.cause;
  return formatPlaceholders(_("component %1: %2"), failure.component, failure.cause);
}

std::string errorOf(const std::string& openError) {
  // Every open failure comes with the system's words; this is only a guard.
  return openError.empty() ? std::string(_("cannot be opened")) : openError;
}

std::unique_ptr<dt::ReaderDevice> openDevice(const std::string& path, bool readOnly, Failure& failure) {
  std::unique_ptr<dt::ReaderDevice> device(new dt::ReaderDevice());
  if (!device->open(path, readOnly)) {
    // The device's own words say why (refused access, in use, no size).
    fail(failure, errorOf(device->openError()));
    return nullptr;
  }
  return device;
}

std::unique_ptr<dt::Reader> openFileReader(const std::string& path, Failure& failure) {
  std::unique_ptr<dt::ReaderFile> file(new dt::ReaderFile());
  if (!file->open(path)) {
    fail(failure, errorOf(file->openError()));
    return nullptr;
  }
  return file;
}

std::unique_ptr<dt::Reader> openAny(const DescriptionList* list, const char* description, int depth,
                                    Failure& failure);

// The first list entry with this id, opened one level deeper; an id that is not in
// the list is the path of an image file.
std::unique_ptr<dt::Reader> openComponent(const DescriptionList* list, const std::string& id, int depth,
                                          Failure& failure) {
  if (const std::string* item = findDescriptionById(list, id)) return openAny(list, item->c_str(), depth, failure);
  return openFileReader(id, failure);
}

// The ids of the comma-separated text, trimmed and decoded; false when one is empty.
bool componentIds(const std::string& text, std::vector<std::string>& ids, Failure& failure) {
  if (trim(text, " ").empty())
    return fail(failure, formatPlaceholders(_("components %1 names no component"), quoted(text)));
  ids = splitComponentIds(text);
  for (const std::string& id : ids) {
    if (id.empty()) return fail(failure, formatPlaceholders(_("components %1 holds an empty component"), quoted(text)));
  }
  return true;
}

// How many components the kind needs: at least `least`, and exactly that many
// when `exact`.
bool checkComponentCount(const std::string& type, size_t count, size_t least, bool exact, Failure& failure) {
  if (exact ? count == least : count >= least) return true;
  const std::string need = exact ? formatPlaceholders(_("%1 needs exactly %2"), type, uint64_t(least))
                                 : formatPlaceholders(_("%1 needs at least %2"), type, uint64_t(least));
  return fail(failure, formatPlaceholders(_("wrong number of components: %1 (%2)"), uint64_t(count), need));
}

// Opens every id in order. On failure the readers opened so far are released with
// the vector, and the failure names the component (the innermost one, when the
// component is itself a drive over others).
bool openComponents(const DescriptionList* list, const std::vector<std::string>& ids, dt::Components& components,
                    int depth, Failure& failure) {
  for (const std::string& id : ids) {
    std::unique_ptr<dt::Reader> component = openComponent(list, id, depth, failure);
    if (!component) {
      if (failure.component.empty()) failure.component = id;
      return false;
    }
    components.push_back(CountedPointer<dt::Reader>(component.release()));
  }
  return true;
}

// rangeOffset and rangeSize, read like strtoll (an absent one is 0), inside the component.
std::unique_ptr<dt::Reader> openRange(const char* description, const dt::Components& components,
                                      Failure& failure) {
  const std::string offsetText = valueOf(description, "rangeOffset");
  const std::string sizeText = valueOf(description, "rangeSize");
  struct {
    const char* key;
    const std::string& text;
    uint64_t value;
  } counts[] = {{"rangeOffset", offsetText, 0}, {"rangeSize", sizeText, 0}};
  for (auto& count : counts) {
    if (!parseByteCount(count.text, count.value)) {
      fail(failure, formatPlaceholders(_("invalid offset/size: %1 %2 is negative"), count.key, quoted(count.text)));
      return nullptr;
    }
  }
  const uint64_t offset = counts[0].value;
  const uint64_t size = counts[1].value;
  std::unique_ptr<dt::ReaderRange> range(new dt::ReaderRange());
  if (!range->init(components.front(), offset, size)) {
    fail(failure, formatPlaceholders(_("invalid offset/size: rangeOffset %1 and rangeSize %2 reach past the end "
                                       "of the component (%3 bytes)"),
                                     quoted(offsetText), quoted(sizeText), components.front()->size()));
    return nullptr;
  }
  return range;
}

// The stripe block: a positive multiple of 512 bytes.
bool readBlockSize(const char* description, uint64_t& blockSize, Failure& failure) {
  const std::string text = valueOf(description, "blockSize");
  if (!parseWholeNumber(text, blockSize) || blockSize == 0 || blockSize % kBlockUnit != 0) {
    return fail(failure, formatPlaceholders(_("blockSize %1 is not a positive multiple of %2"), quoted(text),
                                            kBlockUnit));
  }
  return true;
}

template <typename Raid>
std::unique_ptr<dt::Reader> openRaid(const char* description, uint64_t blockSize, const dt::Components& components,
                                     Failure& failure) {
  uint64_t smallest = UINT64_MAX;
  for (const CountedPointer<dt::Reader>& component : components) smallest = std::min(smallest, component->size());
  // Such a set would hold nothing.
  if (blockSize > smallest) {
    fail(failure, formatPlaceholders(_("blockSize %1 is larger than the smallest component (%2 bytes)"),
                                     quoted(valueOf(description, "blockSize")), smallest));
    return nullptr;
  }
  std::unique_ptr<Raid> raid(new Raid());
  if (!raid->init(components, blockSize)) {
    fail(failure, _("invalid offset/size: the set's size does not fit 64 bits"));
    return nullptr;
  }
  return raid;
}

bool isDeviceType(const std::string& type) { return type == "drive" || type == "partition" || type == "floppy"; }

bool isSoftwareType(const std::string& type) {
  return type == "range" || type == "jbod" || type == "raid0" || type == "raid5";
}

std::unique_ptr<dt::Reader> openAny(const DescriptionList* list, const char* description, int depth,
                                    Failure& failure) {
  if (depth < 0 || depth >= kMaxDescriptionDepth) {
    fail(failure, formatPlaceholders(_("invalid depth: more than %1 drives inside one another"),
                                     uint64_t(kMaxDescriptionDepth)));
    return nullptr;
  }
  const std::string type = valueOf(description, "type");
  const std::string id = valueOf(description, "id");
  if (isDeviceType(type)) return openDevice(id, true, failure);
  if (type == "file") return openFileReader(id, failure);
  if (!isSoftwareType(type)) {
    fail(failure, formatPlaceholders(_("invalid type %1"), quoted(type)));
    return nullptr;
  }
  // What the description says is checked before any component is opened.
  const bool striped = type == "raid0" || type == "raid5";
  uint64_t blockSize = 0;
  if (striped && !readBlockSize(description, blockSize, failure)) return nullptr;
  std::vector<std::string> ids;
  if (!componentIds(valueOf(description, "components"), ids, failure)) return nullptr;
  // RAID 5 needs a member beside the parity; two members make a mirror, which is
  // still a set that can be read.
  const size_t least = type == "raid5" ? 2 : 1;
  if (!checkComponentCount(type, ids.size(), least, type == "range", failure)) return nullptr;
  dt::Components components;
  if (!openComponents(list, ids, components, depth + 1, failure)) return nullptr;
  if (type == "range") return openRange(description, components, failure);
  if (type == "jbod") {
    // Only sizes adding up beyond 64 bits are refused.
    std::unique_ptr<dt::ReaderJBOD> jbod(new dt::ReaderJBOD());
    if (!jbod->setComponents(components)) {
      fail(failure, _("invalid offset/size: the components' sizes add up to more than 64 bits hold"));
      return nullptr;
    }
    return jbod;
  }
  if (type == "raid0") return openRaid<dt::ReaderRAID0>(description, blockSize, components, failure);
  return openRaid<dt::ReaderRAID5>(description, blockSize, components, failure);
}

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
                                       int depth, std::string* why) {
  Failure failure;
  std::unique_ptr<dt::Reader> reader = openAny(list, description, depth, failure);
  if (reader) return reader;
  const std::string reason = reasonOf(failure);
  reportInitError(valueOf(description, "id").c_str(), reason.c_str(), ui);
  if (why) *why = reason;
  return nullptr;
}

std::unique_ptr<dt::Writer> openWriter(const char* description, FrTreeInterface* ui) {
  const std::string type = valueOf(description, "type");
  const std::string id = valueOf(description, "id");
  Failure failure;
  if (isDeviceType(type)) {
    if (std::unique_ptr<dt::Writer> device = openDevice(id, false, failure)) return device;
  } else if (type == "file") {
    std::unique_ptr<dt::WriterFile> file(new dt::WriterFile());
    if (file->open(id)) return file;
    fail(failure, errorOf(file->openError()));
  } else {
    fail(failure, formatPlaceholders(_("invalid type %1"), quoted(type)));
  }
  reportInitError(id.c_str(), failure.cause.c_str(), ui);
  return nullptr;
}
