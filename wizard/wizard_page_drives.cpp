#include "wizard/wizard_page_drives.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/clone_target.h"
#include "analysis/custom_drivers.h"
#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/ui_interface.h"
#include "devices/description_list.h"
#include "devices/driver.h"
#include "devices/drives_vfs.h"
#include "devices/opener.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr char kUsableKey[] = "|ok=|";

bool isUsable(const std::string& description) { return findDescriptionValue(description.c_str(), "ok") != nullptr; }

// The description as the list has it, without the key the selector appends.
std::string withoutUsableKey(const std::string& description) {
  const size_t keyLength = sizeof kUsableKey - 1;
  if (description.size() >= keyLength && description.compare(description.size() - keyLength, keyLength, kUsableKey) == 0) {
    return description.substr(0, description.size() - keyLength);
  }
  return description;
}

// Another source may carry the same id (a replaced disk at the same device path,
// a new image written at the same name): only the same description and the same
// size let the scan results stay.
bool isSameSource(const Driver& old, const Driver& fresh) {
  const AttributeList& a = old.attributes();
  const AttributeList& b = fresh.attributes();
  return a.get(drive_key::kId, "") == b.get(drive_key::kId, "") &&
         withoutUsableKey(a.get(drive_key::kOptions, "")) == withoutUsableKey(b.get(drive_key::kOptions, "")) &&
         old.sectorCount() == fresh.sectorCount();
}

}  // namespace

bool destinationOnSource(const Driver* source, const DescriptionList* list, const std::string& description,
                         const std::string& treePath) {
  if (!source) return false;
  std::string id;
  getDescriptionValue(description.c_str(), "id", id);
  const AttributeList& attributes = source->attributes();
  return matchesIdList(attributes.get(drive_key::kId, ""), treePath) ||
         matchesIdList(id, attributes.get(drive_key::kIdPath, "")) ||
         cloneTargetOnSource(source, list, description);
}

bool matchesIdList(const std::string& name, const std::string& list) {
  if (list.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find('|', start);
    const size_t length = end == std::string::npos ? list.size() - start : end - start;
    if (decodeDescriptionValue(list.substr(start, length)) == name) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

WizardPageDrives::WizardPageDrives(Wizard* wizard, Mode mode, Destination* destination, DescriptionList* descriptions,
                                   DrivesVFS* lister, bool backAllowed)
    : WizardPage(wizard, mode == kCloneDestination ? _("Select Destination") : _("Select Source"), backAllowed),
      mode_(mode),
      destination_(destination),
      selector_(descriptions, lister) {}

int WizardPageDrives::run() {
  Wizard* wizard = getWizard();
  const bool pickingDestination = mode_ == kCloneDestination;
  wizard->setHelpTopic(mode_ == kMainSource ? "source" : "clone");
  const char* intro =
      mode_ == kMainSource ? _("Select the Source Drive, Partition or File that has the data you want to scan and "
                               "recover.")
      : pickingDestination ? _("Select the Destination Drive, Partition or File for clone.")
                           : _("Select the Source Drive, Partition or File that you want to clone.");
  const std::string text = std::string(intro) + _(" Press F1 for more Help.");
  showPage(text.c_str());

  // Software drives can only be read.
  GtkWidget* widget = selector_.createWidget(wizard->getWindow(), pickingDestination);
  gtk_box_pack_start(GTK_BOX(wizard->getContent()), widget, TRUE, TRUE, 0);
  attachButtonRow();
  // The menu goes with the selector's widget when the page leaves.
  packButton(selector_.createAdvancedButton());
  GtkTreeView* view = selector_.view();
  g_signal_connect(view, "cursor-changed", G_CALLBACK(onCursorChanged), this);
  // The selection may also go without the cursor moving (the rows refilled):
  // Next follows it, so it is never offered with nothing to take.
  g_signal_connect(gtk_tree_view_get_selection(view), "changed", G_CALLBACK(onSelectionChanged), this);
  g_signal_connect(view, "row-activated", G_CALLBACK(onRowActivated), this);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_widget_show_all(GTK_WIDGET(wizard->getDialog()));

  // The machine's devices are listed afresh; the user's software drives stay. The
  // destination page shows the list as the source page just left it.
  DescriptionList* list = selector_.descriptions();
  if (!pickingDestination) {
    std::vector<std::string> fresh;
    if (selector_.lister()) selector_.lister()->list("", &fresh);
    keepCustomDrivers(*list, fresh);
  }
  selector_.fill(*list);
  // Image files are mostly in the user's own folders: those are open from the start.
  if (mode_ == kMainSource) selector_.expandFolder(g_get_home_dir());

  // The row chosen last time, else the first usable one (for a destination, one other than the source).
  ScanState* state = destination_ ? destination_->scanState() : nullptr;
  const Driver* source = state && state->driverPointer().get() ? state->driver() : nullptr;
  std::string path;
  if (pickingDestination) {
    if (destination_) path = destination_->treePath();
  } else if (source) {
    path = source->attributes().get(drive_key::kIdPath, "");
  }
  if (!path.empty()) selector_.selectPath(path);
  if (selector_.getSelectedDescription().empty()) {
    selector_.selectFirstUsable(pickingDestination && source ? source->attributes().get(drive_key::kId, "") : "");
  }
  onCursorChanged(view, this);

  int response;
  for (;;) {
    response = wizard->run();
    if (response != kWizardNext || applySelection()) break;
  }

  detachButtonRow();
  wizard->setButtonSensitive(kWizardNext, true);
  // The handlers point at this page; the widget goes before the page can.
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(view), this);
  gtk_widget_destroy(widget);
  return response;
}

void WizardPageDrives::onCursorChanged(GtkTreeView*, gpointer self) {
  auto* page = static_cast<WizardPageDrives*>(self);
  page->getWizard()->setButtonSensitive(kWizardNext, isUsable(page->selector_.getSelectedDescription()));
}

void WizardPageDrives::onSelectionChanged(GtkTreeSelection*, gpointer self) {
  auto* page = static_cast<WizardPageDrives*>(self);
  onCursorChanged(page->selector_.view(), self);
}

void WizardPageDrives::onRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
  auto* page = static_cast<WizardPageDrives*>(self);
  if (isUsable(page->selector_.getSelectedDescription())) gtk_dialog_response(page->getWizard()->getDialog(), kWizardNext);
}

bool WizardPageDrives::applySelection() {
  const std::string description = selector_.getSelectedDescription();
  if (!isUsable(description)) return false;
  // The boxes the opening and the warning raise sit on the wizard.
  Interface* ui = destination_ ? dynamic_cast<Interface*>(destination_->ui()) : nullptr;
  std::optional<InterfaceParentScope> onWizard;
  if (ui) onWizard.emplace(*ui, getWizard()->getWindow());
  return mode_ == kCloneDestination ? applyDestination(description) : applySource(description);
}

bool WizardPageDrives::applyDestination(const std::string& description) {
  FrTreeInterface* ui = destination_ ? destination_->ui() : nullptr;
  const std::string path = selector_.getSelectedPath();
  // One question covers the clone's source and the main window's: either would be overwritten.
  ScanState* states[] = {destination_ ? destination_->scanState() : nullptr, otherState_};
  bool onSource = false;
  for (ScanState* state : states) {
    const Driver* source = state && state->driverPointer().get() ? state->driverPointer().get() : nullptr;
    if (destinationOnSource(source, selector_.descriptions(), description, path)) onSource = true;
  }
  // Even the source's own file may be the destination once confirmed: the clone
  // page refuses areas that overlap there.
  if (onSource && !confirmWriteToSource(ui)) return false;
  // Only a test that the clone can write there; nothing is written yet.
  if (!openWriter(description.c_str(), ui)) return false;
  if (destination_) destination_->set(description, selector_.getSelectedLabel(false), path);
  return true;
}

bool WizardPageDrives::applySource(const std::string& description) {
  FrTreeInterface* ui = destination_ ? destination_->ui() : nullptr;
  std::unique_ptr<dt::Reader> reader = openReader(selector_.descriptions(), description.c_str(), ui, 0);
  if (!reader) return false;

  CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  std::string id, type;
  getDescriptionValue(description.c_str(), "id", id);
  getDescriptionValue(description.c_str(), "type", type);
  AttributeList& attributes = driver->attributes();
  attributes.set(drive_key::kId, id);
  attributes.set(drive_key::kDescription, selector_.getSelectedLabel(false));
  attributes.set(drive_key::kDescriptionBin, selector_.getSelectedLabel(true));
  attributes.set(drive_key::kIdPath, selector_.getSelectedPath());
  attributes.setByte(drive_key::kUsesPartitionTables, type == "drive" ? 1 : 0);
  attributes.setByte(drive_key::kIsFloppy, type == "floppy" ? 1 : 0);
  attributes.set(drive_key::kOptions, description);

  ScanState* state = destination_ ? destination_->scanState() : nullptr;
  if (!state) return true;
  if (state->driverPointer().get()) {
    if (isSameSource(*state->driver(), *driver)) {
      // The same source keeps the driver its scan and its tree share, so that the
      // browser of that tree outlives the wizard; it reads through the reader just
      // opened, in case the old one no longer reaches the device.
      state->driver()->reader() = driver->reader();
      return true;
    }
    state->resetScan();
  }
  state->setDriver(driver);
  return true;
}

}  // namespace gtk
