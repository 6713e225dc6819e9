#pragma once
// Helpers for the tests of file-type modules: files made by outside tools, sources of
// seeded noise with files laid at sector offsets, and a module's scan and analyze run
// the way the content scanner runs them.
#include "carving/file_module.h"
#include "devices/composite_readers.h"
#include "devices/fixtures.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace module_fixtures {

constexpr uint64_t kSector = 512;
// Larger than every fixture, as the patterns' Max Sizes are, so that a window is the
// rest of the source.
constexpr uint64_t kMaxSize = 32 * 1024 * 1024;

using Bytes = std::vector<uint8_t>;

// The pieces end to end.
inline Bytes join(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the shell command inside the folder; the bytes of the file `name` it made
// there (empty, with a failed expectation, when the command failed).
inline Bytes madeBy(const TempDir& dir, const std::string& command, const std::string& name) {
  runChecked("cd " + shellQuote(dir.path()) + " && " + command);
  return readBytes(dir.file(name));
}

inline Bytes seededNoise(uint64_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

// A source of seeded noise in which each file begins at a sector boundary, after a
// few sectors of noise before the first and directly at the next sector behind the
// one before it (the rest of whose last sector is noise).
struct Source {
  Bytes bytes;
  std::vector<uint64_t> offsets;  // where each file begins
};

inline Source layAmongNoise(const std::vector<Bytes>& files, uint32_t seed) {
  Source source;
  uint64_t pos = 3 * kSector;
  for (const Bytes& file : files) {
    source.offsets.push_back(pos);
    pos = (pos + file.size() + kSector - 1) / kSector * kSector;
  }
  source.bytes = seededNoise(pos + 5 * kSector, seed);
  for (size_t i = 0; i < files.size(); ++i)
    std::copy(files[i].begin(), files[i].end(), source.bytes.begin() + source.offsets[i]);
  return source;
}

// The record a module leaves: the size and type of an accepted file, or, for a size
// below 0, the fresh record of a rejected one.
inline cbr::FoundFile record(int64_t size, const std::string& type) {
  cbr::FoundFile file;
  if (size < 0) return file;
  file.setSize(uint64_t(size));
  file.setType(type);
  return file;
}

// What a module made of one candidate.
struct Outcome {
  bool scanned = false;
  bool accepted = false;
  uint64_t windowSize = 0;
  cbr::FoundFile file;
};

// Runs the module on the candidate at `offset` of the source as the content scanner
// does: scan over the bytes from there to the source's end, then analyze through a
// window whose position 0 is the offset and whose size is the smaller of maxSize and
// the rest of the source.
inline Outcome runModule(cbr::FileModule& module, const Bytes& source, uint64_t offset, uint64_t maxSize = kMaxSize) {
  Outcome outcome;
  // Exactly the bytes that are there, so a read past them trips the sanitizer.
  const Bytes rest(source.begin() + offset, source.end());
  outcome.scanned = module.scan(rest.data(), uint32_t(rest.size()));
  fixtures::MemoryReader reader(source);
  dt::ReaderReader window(&reader);
  if (!window.setWindow(offset, maxSize)) return outcome;
  outcome.windowSize = window.size();
  outcome.accepted = module.analyze(window, outcome.file);
  return outcome;
}

// The same with the file alone in a source of its own bytes.
inline Outcome runAlone(cbr::FileModule& module, const Bytes& file, uint64_t maxSize = kMaxSize) {
  return runModule(module, file, 0, maxSize);
}

// The file at `offset` of the source measured through a window of exactly its size,
// which must give it whole with its type, and of one byte less, which must not claim
// the byte it was not given.
inline void expectExactWindowAndOneLess(cbr::FileModule& module, const Source& source, uint64_t fileSize,
                                        const std::string& type) {
  const uint64_t offset = source.offsets[0];
  const Outcome exact = runModule(module, source.bytes, offset, fileSize);
  ASSERT_TRUE(exact.accepted);
  EXPECT_EQ(exact.file.size(), fileSize);
  EXPECT_EQ(exact.file.type(), type);

  const Outcome cut = runModule(module, source.bytes, offset, fileSize - 1);
  if (cut.accepted) {
    EXPECT_LE(cut.file.size(), fileSize - 1);
  }
}

// Cut anywhere (every length within `nearEnds` bytes of both ends, `spread` lengths in
// between), a file gives nothing or something inside what the window holds, and a
// rejected record is left untouched.
inline void expectCutShortNeverClaimsMore(cbr::FileModule& module, const Bytes& file, uint64_t nearEnds,
                                          uint64_t spread) {
  Bytes source = file;
  const Bytes noise = seededNoise(4096, 7);
  source.insert(source.end(), noise.begin(), noise.end());
  for (uint64_t n = 1; n < file.size(); n += (n < nearEnds || n + nearEnds > file.size()) ? 1 : file.size() / spread) {
    const Outcome outcome = runModule(module, source, 0, n);
    if (outcome.accepted) {
      EXPECT_LE(outcome.file.size(), n) << n;
    } else {
      EXPECT_EQ(outcome.file, record(-1, "")) << n;
    }
  }
}

// The frame of the tests that lay a file made by a tool among noise and check
// that its module measures it exactly: the file, the module and the folder the
// tool worked in. SetUp of the test calls prepare once the tools are there.
template <typename Case>
class ExactEndsTest : public testing::TestWithParam<Case> {
 protected:
  // Keeps the file, which must be longer than minSize, and finds the module.
  void prepare(Bytes file, size_t minSize, const std::string& module) {
    file_ = std::move(file);
    ASSERT_GT(file_.size(), minSize);
    module_ = modules_.find(module);
    ASSERT_NE(module_, nullptr);
  }

  TempDir dir_;
  Bytes file_;
  cbr::FileModules modules_;
  cbr::FileModule* module_ = nullptr;
};

}  // namespace module_fixtures

namespace cbr {
// How a test failure shows a record.
inline void PrintTo(const FoundFile& file, std::ostream* out) {
  *out << "{size " << int64_t(file.size()) << ", type \"" << file.type() << "\", " << file.attributes().encoded().size()
       << " attribute bytes}";
}
}  // namespace cbr
