/*
 * Builds a readable label from a source's description and answers what may be done with its type,
 * both from one table of kinds. A label has up to three parts, joined by spaces: the name, the
 * size with the kind word, and the id. A type outside the table is not usable, has no children and
 * gets a label with nothing but the id, if that was asked for.
 */
#include "wizard/drive_label.h"

#include <glib.h>

#include "app/markup.h"
#include "foundation/description_value.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

namespace {

// The last two flags are independent: a directory can be opened but not picked, a file picked but
// not opened.
struct Kind {
  const char* type;
  const char* word;
  bool sizeShown;
  bool idShown;
  bool usable;
  bool children;
};

const Kind kKinds[] = {
    {"drive", N_("Drive"), true, true, true, true},
    {"floppy", N_("Floppy Drive"), true, true, true, true},
    {"partition", N_("Partition"), true, true, true, true},
    {"directory", N_("Directory"), false, false, false, true},
    {"file", N_("File"), true, false, true, false},
    {"range", N_("Range Driver"), true, true, true, false},
    {"jbod", N_("JBOD Driver"), true, true, true, false},
    {"raid0", N_("RAID0 Driver"), true, true, true, false},
    {"raid5", N_("RAID5 Driver"), true, true, true, false},
};

const Kind* kindOf(const std::string& type) {
  for (const Kind& kind : kKinds) {
    if (type == kind.type) return &kind;
  }
  return nullptr;
}

std::string value(const std::string& description, const char* key) {
  std::string result;
  getDescriptionValue(description.c_str(), key, result);
  return result;
}

}  // namespace

bool isUsableDriveType(const std::string& type) {
  const Kind* kind = kindOf(type);
  return kind && kind->usable;
}

bool hasDriveChildren(const std::string& type) {
  const Kind* kind = kindOf(type);
  return kind && kind->children;
}

std::string formatDriveLabel(const std::string& description, const std::string& id, const std::string& type,
                             int flags) {
  const bool markup = flags & kDriveLabelMarkup;
  const bool translate = flags & kDriveLabelTranslate;
  const Kind* kind = kindOf(type);

  std::string text;
  // With model "M1", serial "S7" and id "d0", a drive's plain label is "M1-S7", its size, "Drive"
  // and "(d0)".
  if (type == "drive") {
    text = value(description, "model");
    if (text.empty()) text = translate ? _("Unknown") : "Unknown";
    const std::string serial = value(description, "serial");
    if (!serial.empty()) text += "-" + serial;
  } else if (type == "floppy" || type == "partition") {
    text = value(description, "comment");
  } else if (type == "directory" || type == "file") {
    text = value(description, "name");
  }

  std::string info;
  if (kind && kind->sizeShown) {
    const std::string size = value(description, "size");
    // Text without leading digits parses as 0, and that size is still shown.
    info = formatSize(g_ascii_strtoull(size.c_str(), nullptr, 10));
  }
  if (kind) {
    if (!info.empty()) info += " ";
    info += translate ? _(kind->word) : kind->word;
  }

  // Each part is escaped on its own before tags go around it, so the tags added here survive.
  std::string label = markup ? gtk::markupEscape(text) : text;
  if (!info.empty()) {
    if (!label.empty()) label += " ";
    label += markup ? "<span foreground=\"blue\"><b>" + gtk::markupEscape(info) + "</b></span>" : info;
  }
  // A type outside the table shows its id, as it has no other part.
  const bool idShown = !kind || kind->idShown;
  if ((flags & kDriveLabelWithId) && idShown) {
    if (!label.empty()) label += " ";
    label += markup ? "<i>(" + gtk::markupEscape(id) + ")</i>" : "(" + id + ")";
  }
  return label;
}
