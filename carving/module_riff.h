#pragma once
// RIFF files (AVI, WAVE, MIDI, animated cursors): the RIFF size gives the end.
#include "carving/file_module.h"

#include <cstdint>

namespace cbr {

class FileModuleRiff : public FileModule {
 public:
  // "RIFF".
  bool scan(const uint8_t* data, uint32_t available) override;
  // The RIFF chunk, the "RIFF...AVIX" chunks of a large AVI that follow it and a
  // "JUNK" chunk behind them, as far as the window holds them. The type by the form.
  bool analyze(dt::Reader& window, FoundFile& file) override;
};

}  // namespace cbr
