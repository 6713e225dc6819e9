#include "wizard/driver_editor.h"

#include <memory>

#include "analysis/driver_fields.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "app/ui_interface.h"
#include "devices/description_list.h"
#include "devices/opener.h"
#include "foundation/description_value.h"
#include "wizard/driver_editor_dialog.h"

namespace {

// The list as it will be once the driver is kept: the edited driver's entry
// replaced, a new one appended. Opening the driver over it shows a driver that
// names itself as failing, as it will fail each time it is opened, instead of
// accepting it over the entry it is about to replace.
DescriptionList listWith(const DescriptionList* list, const std::string& editedId, const std::string& driver) {
  DescriptionList result;
  if (list) result = *list;
  if (!editedId.empty()) {
    for (std::string& item : result.items()) {
      std::string id;
      if (getDescriptionValue(item.c_str(), "id", id) && id == editedId) {
        item = driver;
        return result;
      }
    }
  }
  result.items().push_back(driver);
  return result;
}

}  // namespace

std::string editDriver(DescriptionList* descriptions, DrivesVFS* lister, const std::string& description,
                       GtkWindow* parent) {
  DescriptionList none;
  const DescriptionList& list = descriptions ? *descriptions : none;
  DriverFields fields = parseDriverDescription(description);
  // The driver keeps its own id however many others it is compared with.
  const std::string editedId = fields.id;
  if (!findDescriptionValue(description.c_str(), "id")) fields.id = proposeDriverId(list);

  DriverEditor editor(descriptions, lister, parent);
  editor.setFields(fields);
  editor.focusId();
  while (editor.run() == GTK_RESPONSE_OK) {
    const DriverFields chosen = editor.fields();
    const std::string refusal = refuseDriverId(list, chosen.id, editedId);
    if (!refusal.empty()) {
      gtk::messageBox(gtk::kErrorBox, gtk::markupEscape(refusal), editor.window());
      editor.focusId();
      continue;
    }
    const std::string composed = composeDriverDescription(chosen);
    const DescriptionList kept = listWith(descriptions, editedId, composed);
    // The opener says in a box over the editor why the driver cannot be opened;
    // the user corrects the fields or cancels.
    gtk::Interface ui(editor.window());
    std::unique_ptr<dt::Reader> reader = openReader(&kept, composed.c_str(), &ui, 0);
    if (reader) return completeDriverDescription(composed, reader->size());
  }
  return std::string();
}
