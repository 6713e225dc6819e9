#include "devices/sector_stream.h"

#include "devices/chunk_prefetcher.h"
#include "devices/driver.h"
#include "devices/unreadable_fill.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

// The read-error mode that gives up a failed chunk as a whole.
constexpr int32_t kReadErrorModeBlock = 1;

std::string escapeMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), gssize(text.size()));
  std::string result = escaped;
  g_free(escaped);
  return result;
}

}  // namespace

Reader::Reader(Driver* driver, Listener* listener, FrTreeInterface* ui, const std::string& extraParagraph)
    : driver_(driver), listener_(listener), ui_(ui), extraParagraph_(extraParagraph) {}

void Reader::setReadAhead(unsigned depth, std::mutex* sourceLock) {
  readAheadDepth_ = depth;
  sourceLock_ = sourceLock;
}

void Reader::read(uint64_t lba, uint64_t count) {
  // No chunk may be larger than a buffer could be (the sector size is never 0).
  const uint64_t chunk = std::min(listener_->maxSectors(), UINT64_MAX / driver_->sectorSize());
  if (readAheadDepth_ == 0 || count <= chunk) {
    while (count > 0) {
      const uint64_t n = std::min(chunk, count);
      readChunk(lba, n);
      lba += n;
      count -= n;
    }
    return;
  }
  // Leaving by an exception (Cancel, No) stops the thread before anything else.
  ChunkPrefetcher ahead(driver_, sourceLock_, lba, count, chunk, readAheadDepth_);
  while (count > 0) {
    const uint64_t n = std::min(chunk, count);
    setValue(InterfaceCallback::kSetPosition, lba);
    check();
    deliverChunk(lba, n, ahead.take(listener_->buffer()));
    lba += n;
    count -= n;
  }
}

bool Reader::readSource(uint64_t lba, uint64_t n, void* buffer) {
  if (!sourceLock_) return driver_->read(lba, n, buffer);
  std::lock_guard<std::mutex> lock(*sourceLock_);
  return driver_->read(lba, n, buffer);
}

void Reader::readChunk(uint64_t lba, uint64_t n) {
  setValue(InterfaceCallback::kSetPosition, lba);
  check();
  deliverChunk(lba, n, readSource(lba, n, listener_->buffer()));
}

void Reader::deliverChunk(uint64_t lba, uint64_t n, bool readOk) {
  void* buffer = listener_->buffer();
  if (readOk) {
    listener_->onData(lba, n);
    return;
  }

  // The mode is read at every failure, so a change in the preferences takes
  // effect during a running operation.
  if (Preferences::instance().readErrorMode() == kReadErrorModeBlock) {
    reportReadError(lba, n);
    fillSectors(buffer, n);
    listener_->onData(lba, n);
    return;
  }

  // Every sector of the chunk gets exactly one more try on its own, so the
  // readable ones keep their data.
  for (uint64_t s = lba; s != lba + n; ++s) {
    setValue(InterfaceCallback::kSetPosition, s);
    check();
    void* sectorBuffer = listener_->buffer();
    if (!readSource(s, 1, sectorBuffer)) {
      reportReadError(s, 1);
      fillSectors(sectorBuffer, 1);
    }
    listener_->onData(s, 1);
  }
}

void Reader::reportReadError(uint64_t lba, uint64_t n) {
  std::string text = formatPlaceholders(_("Read Error at LBA %1"), lba);
  text += " (";
  text += formatPlaceholders(ngettext("%1 sector", "%1 sectors", n), n);
  text += ").";
  setText(InterfaceCallback::kMainText, text);
  check();
  if (yesToAll_ || !ui_) return;

  text += "\n\n";
  text += _("Continuing could cause further damage to your Source.");
  if (!extraParagraph_.empty()) {
    text += "\n\n";
    text += extraParagraph_;
  }
  text += "\n\n";
  text += _("Do you want to continue?");

  const unsigned answer = ui_->message(true, escapeMarkup(text), false, _("Yes To _All"));
  if (!FrTreeInterface::answeredYes(answer)) throw InterruptedException();
  if (FrTreeInterface::checkBoxTicked(answer)) yesToAll_ = true;
}

// Each sector gets its own fill, starting with the text's first byte, so every
// lost sector is recognised on its own later (a scan tests sector by sector) and
// a chunk given up whole holds the same bytes as its sectors lost one by one.
void Reader::fillSectors(void* buffer, uint64_t n) const {
  const uint64_t sectorSize = driver_->sectorSize();
  const uint64_t total = n * sectorSize;
  if (total == 0) return;
  auto* out = static_cast<unsigned char*>(buffer);
  tree::fillUnreadable(out, sectorSize);
  for (uint64_t done = sectorSize; done < total;) {
    const uint64_t step = std::min(done, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}
