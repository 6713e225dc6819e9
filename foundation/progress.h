#pragma once
// The progress-and-cancel protocol. The program is single-threaded: long work runs
// on the GUI thread and calls its progress sink often; the sink keeps the interface
// alive and abandons the work by throwing InterruptedException after Cancel.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// The only way a long operation is cancelled. Carries no data and no text of its own.
class InterruptedException : public std::exception {};

// A progress sink. Every operation does nothing by default, so a plain
// InterfaceCallback shows nothing and never cancels.
class InterfaceCallback {
 public:
  // Kinds of setText.
  static constexpr uint64_t kMainText = 0;
  static constexpr uint64_t kSecondText = 1;
  static constexpr uint64_t kTitle = 2;
  // Kinds of setValue; 2 and above are scan events that plain windows ignore.
  static constexpr uint64_t kSetPosition = 0;
  static constexpr uint64_t kAddToPosition = 1;

  // The poll point: throws InterruptedException once the user has cancelled.
  virtual void check() {}
  virtual void setText(uint64_t /*kind*/, const std::string& /*text*/) {}
  virtual void setValue(uint64_t /*kind*/, uint64_t /*value*/) {}
  virtual ~InterfaceCallback() = default;
};

// Mix-in base of every long-running worker. It holds a sink it does not own and
// forwards to it; without a sink the worker runs silently and cannot be cancelled.
class UsesInterfaceCallback {
 public:
  UsesInterfaceCallback() = default;
  UsesInterfaceCallback(const UsesInterfaceCallback&) = default;
  UsesInterfaceCallback& operator=(const UsesInterfaceCallback&) = default;

  // Attaches (or with null detaches) the sink. A composite worker overrides this to
  // hand the same sink to the workers it contains, then calls the base version.
  virtual void setCallback(InterfaceCallback* callback) { callback_ = callback; }
  virtual InterfaceCallback* getCallback() const { return callback_; }
  virtual bool hasCallback() const { return callback_ != nullptr; }

  virtual void check() {
    if (callback_) callback_->check();
  }
  virtual void setText(uint64_t kind, const std::string& text) {
    if (callback_) callback_->setText(kind, text);
  }
  virtual void setValue(uint64_t kind, uint64_t value) {
    if (callback_) callback_->setValue(kind, value);
  }

  // Never deletes the sink: whoever created it keeps it alive while the work runs.
  virtual ~UsesInterfaceCallback() = default;

 private:
  InterfaceCallback* callback_ = nullptr;
};

// Attaches a progress sink to a worker for a scope. The worker is detached when
// the scope ends, also when an exception passes, so it never keeps a pointer to
// a window that is gone; declare it after the window it points to.
class AttachedCallback {
 public:
  AttachedCallback(UsesInterfaceCallback& worker, InterfaceCallback* callback) : worker_(worker) {
    worker_.setCallback(callback);
  }
  ~AttachedCallback() { worker_.setCallback(nullptr); }
  AttachedCallback(const AttachedCallback&) = delete;
  AttachedCallback& operator=(const AttachedCallback&) = delete;

 private:
  UsesInterfaceCallback& worker_;
};

// The user-interface services the core calls.
class FrTreeInterface {
 public:
  // Bits of the result of message().
  static constexpr unsigned kNotYesMask = 15;  // non-zero: No, or the box was closed
  static constexpr unsigned kCheckBoxTicked = 16;

  // question false: a modal error box with one button; defaultNo and checkLabel are
  // ignored and the result is 0. question true: a Yes/No box, No focused when
  // defaultNo, with a check box when checkLabel is not null ('_' marks its access
  // key). The text is Pango markup.
  virtual unsigned message(bool question, const std::string& markup, bool defaultNo,
                           const char* checkLabel) = 0;

  // A new progress window titled with the text (setText kind 2); it stays on the
  // screen until the returned pointer deletes it.
  virtual std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) = 0;

  virtual ~FrTreeInterface() = default;

  static bool answeredYes(unsigned result) { return (result & kNotYesMask) == 0; }
  static bool checkBoxTicked(unsigned result) { return (result & kCheckBoxTicked) != 0; }
};
