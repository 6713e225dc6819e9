/*
 * Copies a range of sectors from the source to the chosen destination. run reads both sizes,
 * builds three fields and loops: each Next takes the range from the fields, checks it against the
 * sizes, an overlap and, for a file, the free space, and asks for consent before clone writes.
 * sourceLba_, destinationLba_ and remaining_ hold the range; clone leaves in them what is still to
 * be copied, so another Next resumes a stopped copy. While the engine runs, ProgressBoxLba passes
 * its positions on to followCopy, which moves the fields.
 */
#include "wizard/wizard_page_clone.h"

#include <glib.h>

#include <cerrno>
#include <memory>

#include "analysis/clone_engine.h"
#include "analysis/clone_target.h"
#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/message_box.h"
#include "app/progress_box.h"
#include "app/ui_interface.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "foundation/description_value.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"
#include "foundation/text.h"
#include "wizard/page_fields.h"

namespace gtk {
namespace {

constexpr int kSpacing = 8;
constexpr int kProgressWidth = 600;

// Whole numbers from 0 to top, both included. Enter in the field activates the dialog's default
// button, which the wizard sets to Next.
GtkSpinButton* newSpin(uint64_t top) {
  auto* spin = GTK_SPIN_BUTTON(gtk_spin_button_new_with_range(0, double(top), 1));
  gtk_spin_button_set_digits(spin, 0);
  gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
  return spin;
}

// The copy reports sector numbers; the bar counts bytes. Each report also moves
// the page's fields, so they show where the copy stands.
class ProgressBoxLba : public ProgressBox {
 public:
  // Sectors become bytes here: 2,000 sectors of 512 bytes from sector 100 on give a total of
  // 1,024,000 and a start of 51,200.
  ProgressBoxLba(GtkWindow* parent, uint64_t totalSectors, uint64_t startSector, uint64_t sectorSize,
                 WizardPageClone* page)
      : ProgressBox(parent, kBar, totalSectors * sectorSize, startSector * sectorSize, kProgressWidth),
        sectorSize_(sectorSize),
        page_(page) {}

  void setValue(uint64_t kind, uint64_t value) override {
    // Only positions are sector numbers; the other kinds pass unchanged. The page is told before
    // the multiplication, as it needs the sector and not the byte.
    if (kind == InterfaceCallback::kSetPosition) {
      page_->followCopy(value);
      value *= sectorSize_;
    }
    ProgressBox::setValue(kind, value);
  }

 private:
  uint64_t sectorSize_;
  WizardPageClone* page_;
};

}  // namespace

WizardPageClone::WizardPageClone(Wizard* wizard, ScanState* state, Destination* destination)
    : WizardPage(wizard, _("Clone"), true), state_(state), destination_(destination) {}

WizardPageClone::~WizardPageClone() = default;

// slot is the address of one of the page's field pointers. Setting it to null lets the methods
// below see that the field is gone. The page must still exist when its widgets are destroyed,
// since the slot lies inside it.
void WizardPageClone::onWidgetDestroyed(GtkWidget*, gpointer slot) { *static_cast<GtkWidget**>(slot) = nullptr; }

int WizardPageClone::run() {
  Wizard* wizard = getWizard();
  GtkWindow* window = wizard->getWindow();
  const std::string description = destination_->description();
  std::string type, id;
  getDescriptionValue(description.c_str(), "type", type);
  getDescriptionValue(description.c_str(), "id", id);
  uint64_t capacity = 0;
  // The capacity for an image file is worked out from its path and the file size limit. Anything
  // else is opened just to ask its size, and that reader is closed again at the end of the block,
  // well before clone opens the writer.
  if (type == "file") {
    capacity = fileDestinationCapacity(id, Preferences::instance().fileSizeLimit());
  } else {
    Interface ui(window);
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, description.c_str(), &ui, 0);
    // A destination that does not open sends the wizard back before this page is shown.
    if (!reader) return kWizardBack;
    capacity = reader->size();
  }

  wizard->setHelpTopic("clone");
  const std::string text = std::string(_("Clone Source to Destination.")) + _(" Press F1 for more Help.");
  showPage(text.c_str());
  const Driver* source = state_->driver();
  sourceSectors_ = source->sectorCount();
  sectorSize_ = source->sectorSize();
  // Counted in the source's sectors, with a partial one at the end dropped: 1,000,000 bytes at 512
  // give 1,953. A sector size of 0 gives no room instead of a division by zero.
  destinationSectors_ = sectorSize_ != 0 ? capacity / sectorSize_ : 0;
  sourceLba_ = 0;
  destinationLba_ = 0;
  // The proposal is the whole source; checkSizes cuts it down later if the destination is smaller.
  remaining_ = sourceSectors_;
  // Has to follow showPage, which empties the content box, and the sector counts, which set the
  // limits of the fields.
  buildWidgets();
  showCounters();

  const std::string sourceId = source->attributes().get(drive_key::kId, "");
  // Back, a closed window or any other answer but Next leaves the loop as it is. A failed check, a
  // refusal or an unfinished copy shows the page again, so kWizardNext is returned only after a
  // complete clone.
  int response;
  for (;;) {
    response = wizard->run();
    if (response != kWizardNext) break;
    // First of the checks, because it fills the three range members that the following ones and
    // clone read.
    if (!checkSizes()) continue;
    // One file or disk at both ends: a copy may not read what it overwrote.
    if (cloneAreasOverlap(sourceId, sourceLba_, id, destinationLba_, remaining_)) {
      messageBox(kErrorBox, escapeMarkup(CloneEngine::overlapText()), window);
      continue;
    }
    if (type == "file" && !destinationHoldsRange()) continue;
    // Asked last, so the user consents only to a range that has passed the checks. The answer is
    // tested as a bit and not compared as a whole.
    if (messageBox(kWarningBox,
                   _("This operation will destroy data on the Destination.\n\nAre you sure you want to continue?"),
                   window, true) &
        kAnswerNotYes) {
      continue;
    }
    if (clone()) break;
  }
  return response;
}

void WizardPageClone::buildWidgets() {
  GtkWidget* dialog = GTK_WIDGET(getWizard()->getDialog());
  GtkBox* content = GTK_BOX(getWizard()->getContent());
  // Gives both "Starting LBA" captions the same width, so the fields beside them begin at the same
  // place.
  GtkSizeGroup* starts = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);

  GtkWidget* sourceFrame = gtk_frame_new(_("Source"));
  GtkWidget* sourceBox = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(sourceBox), kSpacing);
  const std::string sourceText = state_->driver()->attributes().get(drive_key::kDescription, "");
  gtk_box_pack_start(GTK_BOX(sourceBox), createDescriptionView(dialog, sourceText.c_str()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(sourceBox), gtk_hseparator_new(), FALSE, FALSE, 0);
  GtkWidget* sourceRow = gtk_hbox_new(FALSE, 4);
  // A start can be at most the last sector, while the count may be all of them: 1,000 sectors
  // allow starts 0 to 999 and counts 0 to 1,000. Below 2 sectors the only start is 0, and the test
  // keeps 0 - 1 from wrapping round.
  sourceSpin_ = newSpin(sourceSectors_ < 2 ? 0 : sourceSectors_ - 1);
  countSpin_ = newSpin(sourceSectors_);
  GtkWidget* sourceCaption = fieldLabel(_("Starting LBA"), GTK_WIDGET(sourceSpin_));
  gtk_size_group_add_widget(starts, sourceCaption);
  gtk_box_pack_start(GTK_BOX(sourceRow), sourceCaption, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(sourceRow), GTK_WIDGET(sourceSpin_), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(sourceRow), gtk_label_new(""), FALSE, FALSE, kSpacing);
  gtk_box_pack_start(GTK_BOX(sourceRow), fieldLabel(_("Sectors"), GTK_WIDGET(countSpin_)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(sourceRow), GTK_WIDGET(countSpin_), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(sourceBox), sourceRow, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(sourceFrame), sourceBox);
  gtk_box_pack_start(content, sourceFrame, FALSE, FALSE, 0);

  GtkWidget* destinationFrame = gtk_frame_new(_("Destination"));
  GtkWidget* destinationBox = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(destinationBox), kSpacing);
  gtk_box_pack_start(GTK_BOX(destinationBox), createDescriptionView(dialog, destination_->label().c_str()), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(destinationBox), gtk_hseparator_new(), FALSE, FALSE, 0);
  GtkWidget* destinationRow = gtk_hbox_new(FALSE, kSpacing);
  destinationSpin_ = newSpin(destinationSectors_ < 2 ? 0 : destinationSectors_ - 1);
  GtkWidget* destinationCaption = fieldLabel(_("Starting LBA"), GTK_WIDGET(destinationSpin_));
  gtk_size_group_add_widget(starts, destinationCaption);
  gtk_box_pack_start(GTK_BOX(destinationRow), destinationCaption, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(destinationRow), GTK_WIDGET(destinationSpin_), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(destinationBox), destinationRow, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(destinationFrame), destinationBox);
  gtk_box_pack_start(content, destinationFrame, FALSE, FALSE, kSpacing);
  // The captions hold references to the group, so only the one from its creation is dropped.
  g_object_unref(starts);

  // Each field gets the address of its own member, which onWidgetDestroyed clears.
  for (GtkSpinButton** spin : {&sourceSpin_, &countSpin_, &destinationSpin_})
    g_signal_connect(*spin, "destroy", G_CALLBACK(onWidgetDestroyed), spin);
  gtk_widget_show_all(GTK_WIDGET(content));
  gtk_widget_grab_focus(GTK_WIDGET(sourceSpin_));
}

// Writes the range members into the fields, skipping those whose widget is gone.
void WizardPageClone::showCounters() {
  if (sourceSpin_) gtk_spin_button_set_value(sourceSpin_, double(sourceLba_));
  if (destinationSpin_) gtk_spin_button_set_value(destinationSpin_, double(destinationLba_));
  if (countSpin_) gtk_spin_button_set_value(countSpin_, double(remaining_));
}

// For a copy of 500 sectors from 100 to 2,000, position 350 means 250 done: the fields get 350,
// 2,250 and 250. The end position 600 still counts and leaves 0; positions outside the range are
// ignored. The first test also keeps the subtraction from wrapping.
void WizardPageClone::followCopy(uint64_t sourceSector) {
  if (sourceSector < copyFromSource_ || sourceSector - copyFromSource_ > copyCount_) return;
  const uint64_t done = sourceSector - copyFromSource_;
  if (sourceSpin_) gtk_spin_button_set_value(sourceSpin_, double(sourceSector));
  if (destinationSpin_) gtk_spin_button_set_value(destinationSpin_, double(copyFromDestination_ + done));
  if (countSpin_) gtk_spin_button_set_value(countSpin_, double(copyCount_ - done));
}

// Reads the range from the fields and cuts the count to what both ends hold. With 1,000 source
// sectors, start 900 and count 200, 100 are left; a destination of 150 sectors with start 100 cuts
// that to 50. Returns true if nothing was cut or the user accepts the smaller count.
bool WizardPageClone::checkSizes() {
  if (!sourceSpin_ || !countSpin_ || !destinationSpin_) return false;
  sourceLba_ = spinSectors(sourceSpin_);
  destinationLba_ = spinSectors(destinationSpin_);
  remaining_ = spinSectors(countSpin_);
  bool clipped = false;
  // A start at or past the end leaves 0 sectors instead of a wrapped difference.
  const uint64_t sourceLeft = sourceLba_ < sourceSectors_ ? sourceSectors_ - sourceLba_ : 0;
  if (remaining_ > sourceLeft) {
    remaining_ = sourceLeft;
    clipped = true;
  }
  const uint64_t destinationLeft = destinationLba_ < destinationSectors_ ? destinationSectors_ - destinationLba_ : 0;
  if (remaining_ > destinationLeft) {
    remaining_ = destinationLeft;
    clipped = true;
  }
  if (!clipped) return true;
  // Set before the question, so the field keeps the smaller count even after a No.
  gtk_spin_button_set_value(countSpin_, double(remaining_));
  std::string text = _("The Destination Area is smaller than the Source Area.");
  text += "\n\n";
  text += formatPlaceholders(ngettext("Only %1 sector can be cloned.", "Only %1 sectors can be cloned.", remaining_),
                             remaining_);
  text += "\n\n";
  text += _("Do you want to continue?");
  return !(messageBox(kWarningBox, text, getWizard()->getWindow(), true) & kAnswerNotYes);
}

bool WizardPageClone::destinationHoldsRange() {
  std::string path;
  getDescriptionValue(destination_->description().c_str(), "id", path);
  // The range was clipped to the capacity, which is at most the largest file: no overflow.
  const uint64_t end = (destinationLba_ + remaining_) * sectorSize_;
  uint64_t needed = 0, available = 0;
  // The image must reach to the end of the range, not just hold the copied sectors: start 100 and
  // 50 sectors of 512 bytes need a file of 76,800 bytes. The call also fills the two amounts for
  // the message.
  if (fileSystemHoldsFile(path, end, &needed, &available)) return true;
  messageBox(kErrorBox,
             escapeMarkup(formatPlaceholders(_("The Destination's file system has %1 free, but the clone needs %2 "
                                               "more for the image file.\n\nChoose fewer sectors or another "
                                               "Destination."),
                                             formatSize(available), formatSize(needed))),
             getWizard()->getWindow());
  return false;
}

// Runs one copy of the current range and returns true only if it completed. False keeps the page
// open, with the members set to what the next attempt has to copy.
bool WizardPageClone::clone() {
  Driver* source = state_->driver();
  GtkWindow* window = getWizard()->getWindow();
  Interface ui(window);
  std::unique_ptr<dt::Writer> writer = openWriter(destination_->description().c_str(), &ui);
  if (!writer) return false;
  // Set as soon as the writer is open, before the first sector, and not taken back when the copy
  // fails.
  wrote_ = true;
  // The range as it was at the start. followCopy counts from it, and the members return to it when
  // the written sectors cannot be relied on.
  copyFromSource_ = sourceLba_;
  copyFromDestination_ = destinationLba_;
  copyCount_ = remaining_;

  CloneEngine engine(source, writer.get(), &ui);
  engine.setRange(sourceLba_, destinationLba_, remaining_);
  CloneEngine::Result result = CloneEngine::kStopped;
  bool durable = true;
  {
    // However the copy ends, an exception included, what reached the writer is
    // flushed before the writer closes.
    struct FlushOnLeave {
      dt::Writer* writer;
      bool needed = true;
      ~FlushOnLeave() {
        if (needed) writer->flush();
      }
    } flushOnLeave{writer.get()};
    {
      // In a scope of its own, so the progress window is gone before a message box below appears.
      ProgressBoxLba progress(window, remaining_, sourceLba_, sectorSize_, this);
      progress.setText(InterfaceCallback::kTitle, _("Cloning"));
      result = engine.run(&progress);
    }
    // The engine came back without an exception, so the branches below take over the decision to
    // flush and the destructor must not do it again.
    flushOnLeave.needed = false;
    if (result == CloneEngine::kFailed && engine.remaining() == 0) {
      // The flush at the end failed (the engine said so): nothing of this copy is sure.
      durable = false;
    } else if (result != CloneEngine::kComplete) {
      // A copy that ended early is flushed here, since the positions taken over below count its
      // sectors as done. errno is cleared so that an old value is not reported; if the flush
      // leaves it at 0, EIO stands for the cause.
      errno = 0;
      if (!writer->flush()) {
        const int error = errno != 0 ? errno : EIO;
        durable = false;
        messageBox(kErrorBox,
                   escapeMarkup(formatPlaceholders(
                       _("The Destination did not take the written sectors for good (%1)."), g_strerror(error))),
                   window);
      }
    }
  }
  // Closes the destination before the fields and the final message tell the result. The engine is
  // asked only for its positions from here on.
  writer.reset();
  if (durable) {
    // If 200 of 500 sectors from 100 to 2,000 were copied, the members become 300, 2,200 and 300,
    // and the next run goes on from there.
    sourceLba_ = engine.sourceLba();
    destinationLba_ = engine.destinationLba();
    remaining_ = engine.remaining();
  } else {
    // What was written may not be on the destination: the next copy writes it again.
    sourceLba_ = copyFromSource_;
    destinationLba_ = copyFromDestination_;
    remaining_ = copyCount_;
  }
  showCounters();
  // A stopped or failed copy goes back to the page without the closing message.
  if (result != CloneEngine::kComplete) return false;
  messageBox(kInformationOkBox, _("Clone complete"), window);
  return true;
}

}  // namespace gtk
