/*
 * Copies raw byte ranges between a selected source or target and an image file. Both commands
 * start from the selector's description, let the user choose a range and end in
 * copyRangeWithProgress, which runs the copy and reports its outcome. Saving opens its target
 * last, once range and name are known; restoring opens its target first and asks for confirmation
 * just before copying. A cancelled dialog or a failed open ends either command without a copy.
 */
#include "wizard/raw_data_commands.h"

#include <glib.h>

#include <memory>

#include "analysis/raw_data_target.h"
#include "analysis/raw_range_copy.h"
#include "app/file_chooser.h"
#include "app/message_box.h"
#include "app/offset_size_dialog.h"
#include "app/progress_box.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "devices/reader_file.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "foundation/text.h"
#include "wizard/drive_selector.h"

namespace {

constexpr int kProgressWidth = 600;
constexpr const char* kSuggestedName = "data.img";

// The copy's questions go through the interface; its progress window is a bar
// over the whole range.
class RawCopyInterface : public gtk::Interface {
 public:
  // The total is kept because the progress window is created later, when the copy calls
  // createProgress; it is the bar's full length.
  RawCopyInterface(GtkWindow* parent, uint64_t total) : Interface(parent), total_(total) {}
  std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) override {
    auto box = std::make_unique<gtk::ProgressBox>(boxParent(), gtk::ProgressBox::kBar, total_, 0, kProgressWidth);
    box->setText(InterfaceCallback::kTitle, title);
    return box;
  }

 private:
  uint64_t total_;
};

// The file or device a row stands on; software drivers and folders have none.
StorageIdentity identityOfRow(const std::string& description) {
  const std::string type = descriptionValue(description, "type");
  if (type != "file" && type != "drive" && type != "partition" && type != "floppy") return {};
  return storageIdentityOf(descriptionValue(description, "id"));
}

// The target's size as the lister recorded it; 0 when absent or not a number.
uint64_t sizeOfRow(const std::string& description) {
  const std::string text = descriptionValue(description, "size");
  guint64 size = 0;
  // The whole text must be decimal digits: "1048576" gives 1048576, while "1048576 B", "-1" or a
  // number beyond 64 bits gives 0.
  if (text.empty() || !g_ascii_string_to_unsigned(text.c_str(), 10, 0, G_MAXUINT64, &size, nullptr)) return 0;
  return size;
}

void showError(GtkWindow* parent, const std::string& text) {
  // The box reads its text as markup, so a path or message containing & or < has to be escaped
  // first.
  gtk::messageBox(gtk::kErrorBox, escapeMarkup(text), parent);
}

}  // namespace

bool copyRangeWithProgress(GtkWindow* parent, const std::string& title, uint64_t size, dt::Reader& reader,
                           uint64_t readOffset, dt::Writer& writer, uint64_t writeOffset,
                           const StorageIdentity& readerFile, const StorageIdentity& writerFile,
                           const std::string& note) {
  RawCopyInterface ui(parent, size);
  const RawCopyResult result =
      copyRawRange(ui, title, size, reader, readOffset, writer, writeOffset, readerFile, writerFile);
  // The user ended the copy, so no closing box follows.
  if (result.outcome == RawCopyResult::Outcome::kCancelled) return false;
  std::string text = result.message;
  // A refused copy has processed nothing, so the note would say nothing useful there.
  if (!note.empty() && result.processed()) text += "\n\n" + note;
  if (result.outcome == RawCopyResult::Outcome::kComplete) {
    gtk::messageBox(gtk::kInformationCloseBox, escapeMarkup(text), parent);
  } else {
    showError(parent, text);
  }
  // Also true after a copy with losses: the range was gone through, though the box above was an
  // error box.
  return result.processed();
}

void saveRawData(DriveSelector& selector) {
  GtkWindow* parent = selector.parent();
  const std::string description = selector.getSelectedDescription();
  if (description.empty()) return;
  gtk::Interface ui(parent);
  std::unique_ptr<dt::Reader> opened = openReader(selector.descriptions(), description.c_str(), &ui, 0);
  if (!opened) return;
  // The size is read now because the reader is handed over to the driver below and opened becomes
  // null.
  const uint64_t sourceSize = opened->size();
  // The target check learns from the description what the source stands on.
  Driver source(CountedPointer<dt::Reader>(opened.release()), 512);
  source.attributes().set(drive_key::kOptions, description);

  const char* title = _("Save Raw Data");
  uint64_t offset = 0;
  uint64_t size = sourceSize;
  // Offset and size go in as presets for the whole source and come back as the chosen range. Both
  // refer to the source here, so both limits are its size.
  if (!gtk::offsetSizeDialog(parent, title, offset, sourceSize, size, sourceSize)) return;
  // No question before a taken name: the data never goes into a file that exists.
  gtk::FileChooser chooser;
  if (!chooser.saveFile(parent, kSuggestedName, title, false)) return;

  dt::WriterFile writer;
  const RawDataTarget target = openRawDataTarget(&source, selector.descriptions(), chooser.fileName(), writer);
  // The message serves two purposes: the error text when opening failed, otherwise the note shown
  // below the copy's result.
  if (!target.opened) {
    showError(parent, target.message);
    return;
  }
  // Writing starts at 0 whatever the read offset: a range saved from byte 1048576 has that byte as
  // the first one of the image.
  copyRangeWithProgress(parent, title, size, *source.reader(), offset, writer, 0, identityOfRow(description),
                        storageIdentityOf(target.path), target.message);
}

void restoreRawData(DriveSelector& selector) {
  GtkWindow* parent = selector.parent();
  const std::string description = selector.getSelectedDescription();
  if (description.empty()) return;
  gtk::Interface ui(parent);
  // The target stays open (and a device claimed) through the dialogs.
  std::unique_ptr<dt::Writer> writer = openWriter(description.c_str(), &ui);
  if (!writer) return;
  // This size comes from the selected row's description, not from the open writer, so it is 0 when
  // the row records none.
  const uint64_t targetSize = sizeOfRow(description);

  const char* title = _("Restore Raw Data");
  gtk::FileChooser chooser;
  if (!chooser.openFile(parent, title)) return;
  const std::string chosen = chooser.fileName();
  // The chosen path is wrapped in a description so that an image file opens through the same call
  // as a selected source.
  std::unique_ptr<dt::Reader> reader = openReader(selector.descriptions(), fileDescription(chosen).c_str(), &ui, 0);
  if (!reader) return;

  uint64_t offset = 0;
  uint64_t size = reader->size();
  // Here the offset lies on the target and the size is taken from the image, so the two limits
  // differ. The image is read from its start.
  if (!gtk::offsetSizeDialog(parent, title, offset, targetSize, size, reader->size())) return;
  // Refused before the warning: there is nothing to confirm.
  const StorageIdentity readerFile = storageIdentityOf(chosen);
  const StorageIdentity writerFile = identityOfRow(description);
  // These are the size, read offset 0, write offset and identities that the copy below receives.
  // Keep both calls in step, or the check would judge a different range from the one copied.
  const std::string refusal = rawCopyRefusal(size, 0, offset, readerFile, writerFile);
  if (!refusal.empty()) {
    showError(parent, refusal);
    return;
  }
  const unsigned answer = gtk::messageBox(
      gtk::kWarningBox,
      _("<span color=\"red\">Warning:</span> Data on this drive will be lost!\n\nAre you sure you want to continue?"),
      parent, true);
  // The answer is a set of flags, so the bit is masked out rather than compared.
  if (answer & gtk::kAnswerNotYes) return;
  copyRangeWithProgress(parent, title, size, *reader, 0, *writer, offset, readerFile, writerFile);
}
