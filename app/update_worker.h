#pragma once
// Network work of the update check on a thread of its own, so that the window
// never waits on the network: the GUI thread turns its main loop and the
// progress window meanwhile, and Cancel there cancels the work at once.
#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/progress.h"

class UpdateWorker {
 public:
  // Starts the job; it gets a GCancellable that Cancel cancels. It must not
  // log or touch a window; nothing it throws leaves its thread.
  explicit UpdateWorker(std::function<void(GCancellable*)> job);
  // Cancels the job if it still runs and waits for it.
  ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Runs the interface until the job has ended, calling `progress` and then the
  // window's check on every turn. When check throws (Cancel), the job is
  // cancelled and waited for before the exception goes on.
  void wait(InterfaceCallback& window, const std::function<void()>& progress);

  // Whether the job ended by throwing (what it threw is gone).
  bool threw() const { return threw_.load(); }

 private:
  void finish();

  GCancellable* cancellable_;
  std::atomic<bool> done_{false};
  std::atomic<bool> threw_{false};
  std::thread thread_;
};
