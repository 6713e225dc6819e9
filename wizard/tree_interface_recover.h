#pragma once
// What the browser's copying commands (Recover, View File) share: the progress
// window of a copy, the sink that writes the copies, and the tie between them.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/progress_box.h"
#include "foundation/progress.h"
#include "tree/recoverer_copy_off.h"

// The progress window of a copy: bar, time remaining, the file and where it goes.
std::unique_ptr<gtk::ProgressBox> makeRecoverProgress(GtkWindow* parent, uint64_t totalBytes);

// The copy sink of the browser. A file whose size would need more parts than any
// real file (a broken or hostile entry claiming a huge sparse size) is refused
// before anything is written, instead of leaving thousands of empty parts.
class BrowserRecoverer : public tree::RecovererCopyOff {
 public:
  static constexpr uint64_t kMostParts = 10000;

  BrowserRecoverer(const std::string& root, const std::string& displayRoot, uint64_t partSizeLimit);

  void beginFile(const tree::FileInfo& info, const std::vector<std::string>& directoryPath) override;

  // Whether a file of the size needs more than kMostParts parts of the limit.
  static bool tooManyParts(uint64_t size, uint64_t partSizeLimit);

 private:
  uint64_t partSizeLimit_;
};
