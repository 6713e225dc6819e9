#pragma once
// A sink in front of another that hands it a file's data in pieces of up to
// kPieceBytes: a tree gives the data cluster by cluster, and a small cluster would
// cost the sink a write call each. The data stays within its file (all of it is
// handed on before the file ends), so a failure is still the failure of that file,
// and the sink behind keeps its own part counting.
#include "tree/recoverer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tree {

class CoalescingRecoverer : public Recoverer {
 public:
  static constexpr uint32_t kPieceBytes = 256 * 1024;

  // The sink is not owned and must outlive this one.
  explicit CoalescingRecoverer(Recoverer& sink);

  void enterDirectory(const std::string& name, const std::vector<std::string>& parentPath) override;
  void beginFile(const FileInfo& info, const std::vector<std::string>& directoryPath) override;
  void write(const void* data, uint32_t length) override;
  // Handed on at once after what is pending, so the sink can leave a hole.
  void writeZeros(uint64_t length) override;
  void endFile() override;
  // The sink behind settles its own files.
  size_t unsettledFiles() const override { return sink_.unsettledFiles(); }
  bool wantsSettling() const override { return sink_.wantsSettling(); }
  void settleOldest() override { sink_.settleOldest(); }
  uint64_t madeFolderCount() const override { return sink_.madeFolderCount(); }

 private:
  // Hands on what is pending; emptied also when the sink throws.
  void flush();

  Recoverer& sink_;
  std::vector<char> pending_;
};

}  // namespace tree
