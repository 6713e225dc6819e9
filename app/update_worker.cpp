/*
 * Runs a job on its own thread while the caller turns the main loop until done_ is set; finish
 * joins the thread on every way out.
 */
#include "app/update_worker.h"

namespace {

// Only wakes the main loop that waits for the job.
gboolean wakeUp(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

UpdateWorker::UpdateWorker(std::function<void(GCancellable*)> job) : cancellable_(g_cancellable_new()) {
  thread_ = std::thread([this, job = std::move(job)] {
    try {
      job(cancellable_);
    } catch (...) {
      threw_ = true;
    }
    done_ = true;
    // Queued after done_ is set: a wake-up handled earlier could leave wait blocked in its next
    // iteration with nothing to end it.
    g_idle_add(wakeUp, nullptr);
  });
}

UpdateWorker::~UpdateWorker() {
  finish();
  g_object_unref(cancellable_);
}

void UpdateWorker::finish() {
  if (!thread_.joinable()) return;
  if (!done_) g_cancellable_cancel(cancellable_);
  thread_.join();
}

void UpdateWorker::wait(InterfaceCallback& window, const std::function<void()>& progress) {
  try {
    while (!done_) {
      g_main_context_iteration(nullptr, TRUE);
      if (progress) progress();
      window.check();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (progress) progress();
}
