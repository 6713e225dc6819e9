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

// Chunks the read-ahead thread reads at a time.
constexpr uint64_t kChunksPerSlot = 4;

// The read-error mode that gives up a failed chunk as a whole.
constexpr int32_t kReadErrorModeBlock = 1;

std::string escapeMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), gssize(text.size()));
  std::string result = escaped;
  g_free(escaped);
  return result;
}

}  // namespace

void Reader::Listener::onDataAt(uint64_t lba, uint64_t count, const void* data, uint64_t bytes) {
  std::memcpy(buffer(), data, bytes);
  onData(lba, count);
}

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
  // The thread reads several chunks at a time: handing a slot from one thread to
  // the other costs about as much as reading one chunk from the page cache.
  const uint64_t slotSectors = chunk > UINT64_MAX / kChunksPerSlot ? chunk : chunk * kChunksPerSlot;
  // Leaving by an exception (Cancel, No, or one a read threw) stops the thread
  // before anything else.
  ChunkPrefetcher ahead(driver_, sourceLock_, lba, count, slotSectors, chunk, readAheadDepth_);
  ahead_ = &ahead;
  struct Forget {
    ChunkPrefetcher*& ahead;
    ~Forget() { ahead = nullptr; }
  } forget{ahead_};
  while (count > 0) {
    const ChunkPrefetcher::Piece piece = ahead.take();
    const uint64_t inSlot = std::min(slotSectors, count);
    for (uint64_t done = 0; done < inSlot;) {
      const uint64_t n = std::min(chunk, inSlot - done);
      setValue(InterfaceCallback::kSetPosition, lba);
      check();
      if (done + n <= piece.goodSectors) {
        const uint64_t sectorSize = driver_->sectorSize();
        listener_->onDataAt(lba, n, static_cast<const unsigned char*>(piece.data) + done * sectorSize,
                            n * sectorSize);
      } else if (piece.error && done == piece.goodSectors) {
        // The read of this very chunk threw on the thread: it leaves here, where
        // reading the chunk without read-ahead would have thrown it.
        std::rethrow_exception(piece.error);
      } else {
        // Read again chunk by chunk, as without read-ahead, so a bad sector costs
        // no more than its own chunk.
        deliverChunk(lba, n, readSource(lba, n, listener_->buffer()));
      }
      lba += n;
      count -= n;
      done += n;
    }
    ahead.giveBack();
  }
}

bool Reader::copyReadAhead(uint64_t offset, void* buffer, uint64_t length) {
  return ahead_ && ahead_->copyAhead(offset, buffer, length);
}

const unsigned char* Reader::viewReadAhead(uint64_t offset, uint64_t wanted, uint64_t& got) {
  return ahead_ ? ahead_->viewAhead(offset, wanted, got) : nullptr;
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
