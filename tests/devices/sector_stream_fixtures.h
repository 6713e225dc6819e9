/*
 * Turns a run of the sector stream into plain vectors that a test can compare afterwards. The
 * stream fills the listener's buffer and announces each chunk, whose bytes are copied at once,
 * while texts, positions and questions are appended in the order they arrive. Answers must be
 * queued before the question they are meant for. The unnamed namespace gives each source file that
 * includes this its own copy.
 */
#pragma once
// The listener, progress window and question box that record what a sector stream
// did, shared by the stream's tests.
#include "devices/sector_stream.h"
#include "foundation/preferences.h"
#include "foundation/progress.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr int32_t kSectorMode = 0;  // "Sector (Slow)"
constexpr int32_t kBlockMode = 1;   // "Block (Fast)"

// Sets the read-error mode for one test and puts the previous one back.
class ReadErrorModeScope {
 public:
  // The old mode is saved in the initialiser, before the body overwrites it.
  explicit ReadErrorModeScope(int32_t mode) : saved_(Preferences::instance().readErrorMode()) {
    Preferences::instance().setReadErrorMode(mode);
  }
  ~ReadErrorModeScope() { Preferences::instance().setReadErrorMode(saved_); }
  ReadErrorModeScope(const ReadErrorModeScope&) = delete;
  ReadErrorModeScope& operator=(const ReadErrorModeScope&) = delete;

 private:
  int32_t saved_;
};

struct Delivery {
  uint64_t lba;
  uint64_t count;
  std::string data;
};

class RecordingListener : public Reader::Listener {
 public:
  explicit RecordingListener(uint64_t maxSectors = kDefaultMaxSectors) {
    setMaxSectors(maxSectors);
    // Sized from the limit the base class reports after the call above; this-> reaches the method
    // that the parameter hides. A limit of 256 gives 131072 bytes.
    buffer_.resize(this->maxSectors() * kSectorSize);
  }
  void* buffer() override { return buffer_.data(); }
  void onData(uint64_t lba, uint64_t count) override {
    // The same buffer serves every chunk, so the bytes must be copied here; count may not exceed
    // the maximum the buffer was sized for.
    deliveries.push_back(Delivery{lba, count, std::string(buffer_.data(), count * kSectorSize)});
  }

  std::vector<Delivery> deliveries;

 private:
  std::vector<char> buffer_;
};

class RecordingProgress : public InterfaceCallback {
 public:
  void check() override { ++checks; }
  void setText(uint64_t kind, const std::string& text) override {
    if (kind == kMainText) mainTexts.push_back(text);
  }
  void setValue(uint64_t kind, uint64_t value) override {
    if (kind == kSetPosition) positions.push_back(value);
  }

  uint64_t checks = 0;
  std::vector<std::string> mainTexts;
  std::vector<uint64_t> positions;
};

// Answers questions from a script (Yes once it runs out) and keeps what was asked.
class RecordingUi : public FrTreeInterface {
 public:
  struct Question {
    bool question;
    std::string markup;
    bool defaultNo;
    std::string checkLabel;
  };

  // Bit 0 means No and bit 4 a ticked box: a ticked Yes is 16, a ticked No 17.
  void addAnswer(bool yes, bool ticked = false) { answers_.push_back((yes ? 0u : 1u) | (ticked ? 16u : 0u)); }

  unsigned message(bool question, const std::string& markup, bool defaultNo,
                   const char* checkLabel) override {
    // A null label is kept as "(none)", which tells it apart from an empty one.
    asked.push_back(Question{question, markup, defaultNo, checkLabel ? checkLabel : "(none)"});
    if (answers_.empty()) return 0;
    const unsigned answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override {
    return std::unique_ptr<InterfaceCallback>(new InterfaceCallback);
  }

  std::vector<Question> asked;

 private:
  std::deque<unsigned> answers_;
};

}  // namespace
