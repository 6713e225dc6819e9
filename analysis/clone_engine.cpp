#include "analysis/clone_engine.h"

#include "analysis/storage_identity.h"
#include "devices/driver.h"
#include "devices/reader.h"
#include "foundation/debug_log.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/progress.h"

#include <glib.h>

#include <cerrno>

namespace {

// Chunks the stream reads ahead on its own thread while one is being written.
constexpr unsigned kReadAheadChunks = 4;

std::string escapeMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), gssize(text.size()));
  std::string result = escaped;
  g_free(escaped);
  return result;
}

// The system's words for the error a writer left in errno; a writer that failed
// without one has met an input/output error in effect.
std::string causeOf(int error) { return g_strerror(error != 0 ? error : EIO); }

}  // namespace

CloneEngine::CloneEngine(Driver* source, dt::Writer* destination, FrTreeInterface* ui)
    : source_(source), destination_(destination), ui_(ui) {}

void CloneEngine::setRange(uint64_t sourceLba, uint64_t destinationLba, uint64_t count) {
  sourceLba_ = sourceLba;
  destinationLba_ = destinationLba;
  remaining_ = count;
}

bool CloneEngine::rangesOverlap() const {
  return sameStorage_ && ::rangesOverlap(sourceLba_, destinationLba_, remaining_);
}

std::string CloneEngine::overlapText() {
  return _("The Source and Destination areas overlap on the same drive, so the copy would read sectors "
           "it has already overwritten.\n\nChoose areas that do not overlap.");
}

CloneEngine::Result CloneEngine::run(InterfaceCallback* progress) {
  error_.clear();
  writeError_.clear();
  if (rangesOverlap()) return fail(overlapText());

  const uint64_t sectorSize = source_->sectorSize();
  if (buffer_.empty()) buffer_.resize(maxSectors() * sectorSize);

  Reader reader(source_, this, ui_, std::string());
  reader.setReadAhead(kReadAheadChunks, nullptr);
  AttachedCallback attached(reader, progress);
  progress_ = progress;
  struct Forget {
    InterfaceCallback*& progress;
    ~Forget() { progress = nullptr; }
  } forget{progress_};
  try {
    reader.read(sourceLba_, remaining_);
  } catch (const InterruptedException&) {
    if (!writeError_.empty()) return fail(writeError_);
    return kStopped;
  }

  errno = 0;
  if (!destination_->flush()) {
    const int error = errno;
    return fail(formatPlaceholders(_("The Destination did not take the written sectors for good (%1)."),
                                   causeOf(error)));
  }
  return kComplete;
}

CloneEngine::Result CloneEngine::fail(const std::string& text) {
  error_ = text;
  *debugLog << "CloneEngine: " << text << '\n';
  if (ui_) ui_->message(false, escapeMarkup(text), false, nullptr);
  return kFailed;
}

void* CloneEngine::buffer() { return buffer_.data(); }

void CloneEngine::onData(uint64_t /*lba*/, uint64_t count) { writeChunk(count, buffer_.data()); }

void CloneEngine::onDataAt(uint64_t /*lba*/, uint64_t count, const void* data, uint64_t /*bytes*/) {
  // Written from where the stream read it ahead, without a copy.
  writeChunk(count, data);
}

// The stream's own sector numbers are not used: the counters advance with every
// chunk written, in the order the stream delivers them.
void CloneEngine::writeChunk(uint64_t count, const void* data) {
  const uint64_t sectorSize = source_->sectorSize();
  errno = 0;
  if (!destination_->write(destinationLba_ * sectorSize, data, count * sectorSize)) {
    const int error = errno;
    // The counters stay at the chunk, so a new run writes it again.
    std::string text = formatPlaceholders(_("Write Error at LBA %1"), destinationLba_);
    text += " (";
    text += formatPlaceholders(ngettext("%1 sector", "%1 sectors", count), count);
    text += ").\n\n";
    text += causeOf(error);
    writeError_ = text;
    throw InterruptedException();
  }
  sourceLba_ += count;
  destinationLba_ += count;
  remaining_ -= count;
  if (progress_) {
    progress_->setValue(InterfaceCallback::kSetPosition, sourceLba_);
    progress_->check();
  }
}

bool CloneEngine::sameStorage(const std::string& sourcePath, const std::string& destinationPath) {
  return storageIdentityOf(sourcePath).sameAs(storageIdentityOf(destinationPath));
}
