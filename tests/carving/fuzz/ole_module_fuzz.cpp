// Feeds arbitrary bytes to the compound-file module's scan and analyze (see
// module_fuzz.h). A compound file is counted whole even past its window, so the
// shared size check sees the size only up to the window's end.
#include "carving/module_ole.h"
#include "module_fuzz.h"

#include <algorithm>

namespace {

class WithinWindow : public cbr::FileModule {
 public:
  bool scan(const uint8_t* data, uint32_t available) override { return ole_->scan(data, available); }
  bool analyze(dt::Reader& window, cbr::FoundFile& file) override {
    if (!ole_->analyze(window, file)) return false;
    file.setSize(std::min(file.size(), window.size()));
    return true;
  }

 private:
  CountedPointer<cbr::FileModule> ole_ = cbr::createFileModuleOle();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WithinWindow module;
  return module_fuzz::run(module, {"ole", "doc", "xls", "ppt", "fla", "pub", "vsd", "mpp", "vsmacros", "rpt", "suo", "msi"},
                          data, size);
}
