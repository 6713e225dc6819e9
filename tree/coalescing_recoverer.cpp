/*
 * Gathers a file's small writes in one buffer and passes them on as larger pieces. writeZeros and
 * endFile flush first, so bytes reach the sink in order, and partCount_ is copied from the sink
 * after its calls.
 */
#include "tree/coalescing_recoverer.h"

namespace tree {

CoalescingRecoverer::CoalescingRecoverer(Recoverer& sink) : sink_(sink) { pending_.reserve(kPieceBytes); }

void CoalescingRecoverer::enterDirectory(const std::string& name, const std::vector<std::string>& parentPath) {
  sink_.enterDirectory(name, parentPath);
}

void CoalescingRecoverer::beginFile(const FileInfo& info, const std::vector<std::string>& directoryPath) {
  pending_.clear();
  // Zeroed first, so a throwing beginFile leaves no count of the previous file.
  partCount_ = 0;
  sink_.beginFile(info, directoryPath);
  partCount_ = sink_.partCount();
}

void CoalescingRecoverer::write(const void* data, uint32_t length) {
  // With 200 KiB pending, another 100 KiB flushes first. A piece of kPieceBytes or more also finds
  // the buffer empty, so passing it straight through keeps the order.
  if (pending_.size() + length > kPieceBytes) flush();
  if (length >= kPieceBytes) {
    sink_.write(data, length);
    partCount_ = sink_.partCount();
    return;
  }
  const char* bytes = static_cast<const char*>(data);
  pending_.insert(pending_.end(), bytes, bytes + length);
}

void CoalescingRecoverer::writeZeros(uint64_t length) {
  flush();
  sink_.writeZeros(length);
  partCount_ = sink_.partCount();
}

void CoalescingRecoverer::endFile() {
  flush();
  sink_.endFile();
  partCount_ = sink_.partCount();
}

void CoalescingRecoverer::flush() {
  if (pending_.empty()) return;
  // Nothing of a failed file is handed on again with the next one.
  struct Emptier {
    std::vector<char>& bytes;
    ~Emptier() { bytes.clear(); }
  } emptier{pending_};
  sink_.write(pending_.data(), uint32_t(pending_.size()));
  partCount_ = sink_.partCount();
}

}  // namespace tree
