#include "carving/content_scanner.h"

#include <cstdint>

#include "foundation/debug_log.h"

#include <algorithm>
#include <utility>

namespace cbr {

namespace {

// Types whose files are streams that hold their own signature again and again.
const char* const kStreamTypes[] = {"mp3", "mpeg", "mts", "mxf"};
constexpr size_t kStreamCount = sizeof kStreamTypes / sizeof kStreamTypes[0];

}  // namespace

Scanner::Callback::~Callback() = default;

Scanner::Scanner(dt::Reader& source, FileModules* modules) : window_(source), modules_(modules) {}

Scanner::~Scanner() = default;

void Scanner::init(const std::string& patternsPath, Callback* callback) {
  std::vector<Pattern> loaded;
  loadPatternsFile(patternsPath, modules_, loaded);
  PatternDispatch dispatch(loaded);

  patterns_.swap(loaded);
  dispatch_ = std::move(dispatch);
  callback_ = callback;
  pendingIndex_ = -1;
  pending_.reset();
  for (size_t s = 0; s < kStreamCount; ++s) {
    streams_[s] = StreamTracker();
    // A later pattern of the same type replaces an earlier one.
    for (size_t i = 0; i < patterns_.size(); ++i) {
      if (patterns_[i].type() == kStreamTypes[s]) streams_[s].pattern = int32_t(i);
    }
  }
}

Scanner::StreamTracker* Scanner::trackerOf(uint32_t i) {
  for (StreamTracker& stream : streams_) {
    if (stream.pattern == int32_t(i)) return &stream;
  }
  return nullptr;
}

void Scanner::scanSector(uint64_t offset, const uint8_t* data, uint32_t available) {
  if (available < kSectorBytes) return;
  dispatch_.forEachCandidate(data, [&](uint32_t i) { return !tryPattern(i, offset, data, available); });
  scannedEnd_ = offset <= UINT64_MAX - kSectorBytes ? offset + kSectorBytes : UINT64_MAX;
}

bool Scanner::tryPattern(uint32_t i, uint64_t offset, const uint8_t* data, uint32_t available) {
  StreamTracker* stream = trackerOf(i);
  if (stream && offset < stream->end) return false;
  const Pattern& pattern = patterns_[i];
  if (!pattern.matches(data, available)) return false;

  if (!pattern.analyzeModule()) {
    closePending(offset);
    pending_.reset();
    pending_.setOffset(offset);
    pendingIndex_ = int32_t(i);
    return true;
  }
  if (!window_.setWindow(offset, pattern.maxSize())) {
    *debugLog << "Scanner(67): " << offset << ' ' << pattern.maxSize() << '\n';
    return false;
  }
  candidate_.reset();
  if (!pattern.analyzeModule()->analyze(window_, candidate_)) {
    if (!window_.metUnreadable()) return false;
    // The walk met data that could not be read and lost its way there: the file is
    // kept as far as it could be measured, through the first unreadable sector, so
    // that it is neither lost nor claims what nothing showed to be its own.
    candidate_.reset();
    candidate_.setType(pattern.type());
    candidate_.setSize(window_.firstUnreadableEnd());
  }
  if (stream) {
    // Only what the module could look at is passed over: a size beyond the window
    // (hostile, or a last frame counted whole) must not switch the pattern off for
    // the rest of the source. The window ends inside the source, so this cannot wrap.
    stream->end = offset + std::min(candidate_.size(), window_.size());
  }
  // A size past the window is kept (a format may count its last piece whole), but
  // never so large that the file's end cannot be formed from its offset.
  const uint64_t largest = uint64_t(INT64_MAX) - offset;
  if (candidate_.size() > largest) candidate_.setSize(largest);
  closePending(offset);
  candidate_.setOffset(offset);
  report(candidate_);
  return true;
}

void Scanner::closePending(uint64_t end) {
  if (pendingIndex_ < 0) return;
  const Pattern& pattern = patterns_[size_t(pendingIndex_)];
  const uint64_t start = pending_.offset();
  const uint64_t length = end > start ? end - start : 0;
  pending_.setSize(std::min(length, pattern.maxSize()));
  pending_.setType(pattern.type());
  // Closed before the receiver sees it, so a throwing receiver cannot have it twice.
  pendingIndex_ = -1;
  report(pending_);
}

void Scanner::report(const FoundFile& file) {
  if (callback_) callback_->fileFound(file);
}

void Scanner::finish(uint64_t end) {
  closePending(end);
  const uint64_t refused = window_.refusedReads();
  if (refused != refusalsLogged_) {
    *debugLog << "Scanner(91): " << refused - refusalsLogged_ << " reads outside their windows\n";
    refusalsLogged_ = refused;
  }
}

}  // namespace cbr
