// The information panel of the drive selector: every known value of the
// selected source, each on a line of its own.
#include <string>

#include "app/markup.h"
#include "app/message_box.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "wizard/drive_label.h"
#include "wizard/drive_selector.h"

namespace {

// Both parts are escaped because a model name or comment may hold "&" or "<", which would spoil
// the markup of the whole message.
void addLine(std::string& text, const char* caption, const std::string& value) {
  text += "\n<span foreground='darkgreen'><i>" + gtk::markupEscape(caption) + "</i></span>: " + gtk::markupEscape(value);
}

}  // namespace

// An empty description means that no row is selected or that the row is an "<empty>" placeholder;
// both get the same message.
void DriveSelector::showInformation() const {
  const std::string description = getSelectedDescription();
  if (description.empty()) {
    gtk::messageBox(gtk::kInformationCloseBox, gtk::markupEscape(_("No drive selected")), parent_);
    return;
  }
  auto value = [&](const char* key) {
    std::string result;
    getDescriptionValue(description.c_str(), key, result);
    return result;
  };
  const std::string id = value("id");
  const std::string type = value("type");
  // The label is made without its own markup and escaped as a whole; with the markup flag its tags
  // would appear as text.
  std::string text =
      gtk::markupEscape(formatDriveLabel(description, id, type, kDriveLabelWithId | kDriveLabelTranslate)) + "\n";
  if (!id.empty()) addLine(text, _("ID"), id);
  if (!type.empty()) {
    addLine(text, _("Type"), type);
    // These lines appear even with an empty value, unlike the optional ones. A "raid5" source
    // shows component IDs and block size, a "jbod" only the component IDs.
    if (type == "range" || type == "jbod" || type == "raid0" || type == "raid5") {
      addLine(text, _("Component IDs"), value("components"));
    }
    if (type == "range") {
      addLine(text, _("Range Offset"), value("rangeOffset"));
      addLine(text, _("Range Size"), value("rangeSize"));
    }
    if (type == "raid0" || type == "raid5") addLine(text, _("Block Size"), value("blockSize"));
  }
  // N_() merely marks the captions for translation; the lookup happens in _() below.
  const struct {
    const char* caption;
    const char* key;
  } kOptional[] = {{N_("Model Number"), "model"}, {N_("Serial Number"), "serial"}, {N_("Comment"), "comment"},
                   {N_("Size (in bytes)"), "size"}};
  for (const auto& line : kOptional) {
    const std::string v = value(line.key);
    if (!v.empty()) addLine(text, _(line.caption), v);
  }
  gtk::messageBox(gtk::kInformationCloseBox, text, parent_);
}
