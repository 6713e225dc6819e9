/*
 * Keeps the chosen clone target as three strings and decides whether output may go to a path. The
 * path is tested against the source first, and the user is asked only when it lies there, so other
 * output raises no question. Without a ui the failure reports are dropped, while the confirmation
 * refuses.
 */
#include "analysis/destination.h"

#include "analysis/scan_state.h"
#include "analysis/source_media.h"
#include "foundation/i18n.h"
#include "foundation/progress.h"
#include "foundation/text.h"

namespace {

void reportWithPath(FrTreeInterface* ui, const char* what, const std::string& path) {
  // The path is escaped because this call also takes markup, as the warning below shows: a name
  // holding < or & must appear as plain text.
  if (ui) ui->message(false, std::string(what) + "\n" + escapeMarkup(path), false, nullptr);
}

}  // namespace

Destination::Destination(FrTreeInterface* ui, ScanState* scanState, DescriptionList* descriptions, DrivesVFS* vfs)
    : ui_(ui), scanState_(scanState), descriptions_(descriptions), vfs_(vfs) {}

void Destination::set(const std::string& description, const std::string& label, const std::string& treePath) {
  description_ = description;
  label_ = label;
  treePath_ = treePath;
}

void Destination::clear() { set(std::string(), std::string(), std::string()); }

void Destination::reportCannotWrite(const std::string& path) const {
  reportWithPath(ui_, _("Cannot write to file:"), path);
}

void Destination::reportCannotRead(const std::string& path) const { reportWithPath(ui_, _("Cannot read file:"), path); }

bool Destination::validate(const std::string& path) const {
  // The source is fetched at each call, so the test follows a change of driver in the scan state.
  const Driver* source = scanState_ ? scanState_->driverPointer().get() : nullptr;
  return !writesToSource(source, descriptions_, path) || confirmWriteToSource(ui_);
}

bool confirmWriteToSource(FrTreeInterface* ui) {
  if (!ui) return false;
  const unsigned answer = ui->message(true,
                                      _("<span color=\"red\">Warning:</span> this operation can cause data damage!\n\n"
                                        "Are you sure you want to write data to the source media?"),
                                      true, nullptr);
  return FrTreeInterface::answeredYes(answer);
}
