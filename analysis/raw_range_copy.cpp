#include "analysis/raw_range_copy.h"

#include "devices/reader.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/progress.h"
#include "foundation/text.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

// The system's words for an error, or a plain statement when none was given (a
// read past the end of an image sets no errno).
std::string causeText(int error) {
  return error != 0 ? std::string(g_strerror(error)) : std::string(_("No reason was given by the system."));
}

// Asks whether to go on after a failure; true when the user also ticked the check
// box. No or closing the box cancels the copy.
bool confirmContinueAfterIoError(FrTreeInterface& ui, const std::string& message, uint64_t offset,
                                 uint64_t size) {
  const std::string text = formatPlaceholders(_("%1\n(offset: %2, size: %3)\n\nDo you want to continue?"), message,
                                              static_cast<int64_t>(offset), static_cast<int64_t>(size));
  const unsigned answer = ui.message(true, escapeMarkup(text), false, _("Yes To _All"));
  if (!FrTreeInterface::answeredYes(answer)) throw InterruptedException();
  return FrTreeInterface::checkBoxTicked(answer);
}

struct LostSpan {
  uint64_t bytes = 0;  // how many bytes could not be read
  uint64_t first = 0;  // the offset of the first of them
  uint64_t end = 0;    // the end of the last of them
  int error = 0;       // errno of the last failed read
};

// A chunk that failed as a whole is read again in sectors (cut at absolute sector
// boundaries), so one bad sector loses only itself; what stays unreadable is zeros.
LostSpan readSectorBySector(dt::Reader& reader, uint64_t offset, uint8_t* buffer, uint64_t length) {
  LostSpan lost;
  for (uint64_t done = 0; done < length;) {
    const uint64_t position = offset + done;
    const uint64_t piece = std::min(kRawCopySectorSize - position % kRawCopySectorSize, length - done);
    errno = 0;
    if (!reader.read(position, buffer + done, piece)) {
      lost.error = errno;
      std::fill(buffer + done, buffer + done + piece, uint8_t{0});
      if (lost.bytes == 0) lost.first = position;
      lost.bytes += piece;
      lost.end = position + piece;
    }
    done += piece;
  }
  return lost;
}

std::string withCause(const char* message, int error) { return std::string(message) + "\n" + causeText(error); }

}  // namespace

std::string rawCopyRefusal(uint64_t size, uint64_t readOffset, uint64_t writeOffset,
                           const StorageIdentity& readerFile, const StorageIdentity& writerFile) {
  // Writing into the range still to be read would copy the copy.
  if (!readerFile.sameAs(writerFile) || !rangesOverlap(readOffset, writeOffset, size)) return "";
  return _("The source and the target are the same file and the two ranges overlap, so the copy would overwrite "
           "data before reading it. Nothing was copied.");
}

RawCopyResult copyRawRange(FrTreeInterface& ui, const std::string& title, uint64_t size, dt::Reader& reader,
                           uint64_t readOffset, dt::Writer& writer, uint64_t writeOffset,
                           const StorageIdentity& readerFile, const StorageIdentity& writerFile) {
  RawCopyResult result;
  result.message = rawCopyRefusal(size, readOffset, writeOffset, readerFile, writerFile);
  if (!result.message.empty()) {
    result.outcome = RawCopyResult::Outcome::kRefused;
    return result;
  }

  // One buffer for the whole copy; new[] aligns it to at least 16 bytes.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kRawCopyChunkSize]);
  std::unique_ptr<InterfaceCallback> progress = ui.createProgress(title);
  progress->setText(InterfaceCallback::kMainText, title);
  bool readYesToAll = false;
  bool writeYesToAll = false;
  uint64_t done = 0;
  try {
    for (uint64_t left = size; left > 0;) {
      progress->setValue(InterfaceCallback::kSetPosition, done);
      progress->check();
      const uint64_t n = std::min(kRawCopyChunkSize, left);
      errno = 0;
      if (!reader.read(readOffset, buffer.get(), n)) {
        const LostSpan lost = readSectorBySector(reader, readOffset, buffer.get(), n);
        result.bytesNotRead += lost.bytes;
        if (lost.bytes != 0 && !readYesToAll) {
          readYesToAll = confirmContinueAfterIoError(ui, withCause(_("Reading failed."), lost.error), lost.first,
                                                     lost.end - lost.first);
        }
      }
      errno = 0;
      if (!writer.write(writeOffset, buffer.get(), n)) {
        const int error = errno;
        result.bytesNotWritten += n;
        if (!writeYesToAll) {
          writeYesToAll = confirmContinueAfterIoError(ui, withCause(_("Writing failed."), error), writeOffset, n);
        }
      }
      done += n;
      readOffset += n;
      writeOffset += n;
      left -= n;
    }
    progress->setValue(InterfaceCallback::kSetPosition, done);
  } catch (const InterruptedException&) {
    result.outcome = RawCopyResult::Outcome::kCancelled;
    return result;
  }

  // Nothing is on the disk until the writer says so: a failed flush leaves every
  // byte in doubt.
  errno = 0;
  const bool flushed = writer.flush();
  const int flushError = errno;
  progress.reset();
  if (!flushed) {
    result.flushFailed = true;
    result.bytesNotWritten = size;
  }
  if (result.bytesNotRead == 0 && result.bytesNotWritten == 0 && !result.flushFailed) {
    result.message = _("Complete");
    return result;
  }
  result.outcome = RawCopyResult::Outcome::kCompletedWithFailures;
  result.message = formatPlaceholders(_("The copy ended with failures: %1 bytes could not be read (written as zeros) "
                                        "and %2 bytes could not be written."),
                                      formatThousands(result.bytesNotRead), formatThousands(result.bytesNotWritten));
  if (result.flushFailed) {
    result.message += "\n" + formatPlaceholders(_("The written data could not be flushed to the disk: %1"),
                                                causeText(flushError));
  }
  return result;
}
