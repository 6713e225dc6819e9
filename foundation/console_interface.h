#pragma once
// A text implementation of the user-interface services for tests and headless runs:
// messages go to a stream with their markup stripped, questions take their answers
// from a script (Yes once it runs out), and progress windows print their texts.
#include "foundation/progress.h"

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The text of Pango markup: tags removed, the five XML entities and numeric character
// references decoded. An unknown entity stays as written.
std::string stripMarkup(const std::string& markup);

// A progress sink that prints its main and second text lines and its title, and
// keeps its position. It throws InterruptedException from check() once cancelled.
class ConsoleProgress : public InterfaceCallback {
 public:
  // Cancels by itself on the check after the given number of checks that passed
  // (all ones: never).
  explicit ConsoleProgress(std::ostream& out, uint64_t checksBeforeCancel = UINT64_MAX);

  void check() override;
  void setText(uint64_t kind, const std::string& text) override;
  void setValue(uint64_t kind, uint64_t value) override;

  // As if Cancel had been pressed: the next check throws.
  void cancel() { cancelled_ = true; }
  uint64_t position() const { return position_; }
  uint64_t checks() const { return checks_; }

 private:
  std::ostream& out_;
  uint64_t checksBeforeCancel_;
  uint64_t checks_ = 0;
  uint64_t position_ = 0;
  bool cancelled_ = false;
};

class ConsoleInterface : public FrTreeInterface {
 public:
  struct Answer {
    bool yes;
    bool checkBoxTicked;
  };

  // Writes to standard error unless given another stream.
  ConsoleInterface();
  explicit ConsoleInterface(std::ostream& out);

  // Queues the answer to the next unanswered question.
  void addAnswer(bool yes, bool checkBoxTicked = false);
  // Progress windows made from now on cancel on the check after this many checks.
  void setChecksBeforeCancel(uint64_t checks) { checksBeforeCancel_ = checks; }

  unsigned message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) override;
  // The sink is a ConsoleProgress.
  std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) override;

  // Every message shown so far, markup stripped.
  const std::vector<std::string>& shown() const { return shown_; }

 private:
  std::ostream& out_;
  std::deque<Answer> answers_;
  std::vector<std::string> shown_;
  uint64_t checksBeforeCancel_ = UINT64_MAX;
};
