// Feeds arbitrary saved scans to the loader, and what it loads to the analysis and
// to the tree builder, over a source held in memory: the road a loaded scan takes
// before the user sees a tree. A scan of another source is accepted, so every image
// that parses goes on.
// Input: the image's length (4 bytes, little-endian; cut to what follows), the
// image, then the source (a last partial sector is padded with zeros).
#include "analysis/analyzer.h"
#include "analysis/saved_scan.h"
#include "foundation/byte_order.h"
#include "foundation/console_interface.h"
#include "foundation/debug_log.h"
#include "foundation/streambuf_null.h"
#include "support/bytes_reader.h"
#include "support/scoped_resource_folder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr uint64_t kSector = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScopedResourceFolder resources;  // the folders file of the found-files tree
  static StreambufNull discard;
  static std::ostream quiet(&discard);
  debugLog = &quiet;
  if (size < kHeaderBytes) return 0;
  const uint64_t imageBytes = std::min<uint64_t>(readLittleEndian32(data, 0), size - kHeaderBytes);
  const uint8_t* image = data + kHeaderBytes;
  std::vector<uint8_t> source(image + imageBytes, data + size);
  source.resize((source.size() + kSector - 1) / kSector * kSector);

  Analyzer analyzer(nullptr);
  ScanState& state = analyzer.state();
  state.setDriver(new Driver(CountedPointer<dt::Reader>(new BytesReader(std::move(source))), kSector));
  ConsoleInterface ui(quiet);  // answers Yes
  if (!parseScan(image, imageBytes, state, &ui)) return 0;

  // The layout step may refuse a volume it cannot place; the tree builders may
  // refuse a volume whose structures are broken. Both are reported, not crashes.
  try {
    analyzer.analyzeDrive();
  } catch (const std::runtime_error&) {
  }
  for (int n = 0; const FSCandidate* candidate = nthSelectedFileSystem(state.layout(), n); ++n) {
    state.setSelectedFileSystem(candidate);
    try {
      analyzer.buildMap();
    } catch (const std::runtime_error&) {
    }
  }
  state.setSelectedFileSystem(nullptr);
  analyzer.buildMap();
  return 0;
}
