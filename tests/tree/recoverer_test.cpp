#include "tree/recoverer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A sink that keeps in memory what it is given, as a copy-off sink writes files:
// one created file per finished file, named by its folder path and name.
class MemorySink : public tree::Recoverer {
 public:
  explicit MemorySink(std::vector<std::string>* log, uint64_t failAfterBytes = UINT64_MAX)
      : log_(log), failAfterBytes_(failAfterBytes) {}
  ~MemorySink() override { log_->push_back("destroyed"); }

  void beginFile(const tree::FileInfo& info, const std::vector<std::string>& directoryPath) override {
    path_.clear();
    for (const std::string& name : directoryPath) path_ += name + "/";
    path_ += info.name();
    data_.clear();
    log_->push_back("begin " + path_);
  }
  void write(const void* data, uint32_t length) override {
    if (data_.size() + length > failAfterBytes_) throw Exception("Cannot write to " + path_);
    data_.append(static_cast<const char*>(data), length);
  }
  void endFile() override {
    createdFiles().push_back(path_);
    log_->push_back("end " + path_ + " " + std::to_string(data_.size()));
  }

  const std::string& data() const { return data_; }

 private:
  std::vector<std::string>* log_;
  uint64_t failAfterBytes_;
  std::string path_;
  std::string data_;
};

// What a tree does with a sink for one file: the data in pieces of any length, and
// endFile only when nothing failed.
void recoverFile(tree::Recoverer& sink, const tree::FileInfo& info, const std::vector<std::string>& folder,
                 const std::string& data) {
  sink.beginFile(info, folder);
  for (size_t at = 0; at < data.size(); at += 7) {
    const uint32_t length = uint32_t(std::min<size_t>(7, data.size() - at));
    sink.write(data.data() + at, length);
  }
  sink.endFile();
}

TEST(RecovererFileInfo, KeepsNameSizeAndTime) {
  const tree::FileInfo info("Grüße.txt", 0x1'0000'0001ull, 1700000000u);
  EXPECT_EQ(info.name(), "Grüße.txt");
  EXPECT_EQ(info.size(), 0x1'0000'0001ull);
  EXPECT_EQ(info.time(), 1700000000u);
  EXPECT_EQ(tree::FileInfo("a", 0, tree::FileInfo::kNoTime).time(), 0xFFFFFFFFu);
}

TEST(RecovererSink, StartsEmptyAndTakesFilesThroughTheBaseInterface) {
  std::vector<std::string> log;
  std::unique_ptr<tree::Recoverer> sink(new MemorySink(&log));
  EXPECT_TRUE(sink->createdFiles().empty());
  EXPECT_EQ(sink->partCount(), 0);

  // The base does nothing when a folder is entered.
  sink->enterDirectory("DOCS", {"root"});
  EXPECT_TRUE(log.empty());

  recoverFile(*sink, tree::FileInfo("a.txt", 20, 0), {"root", "DOCS"}, "abcdefghijklmnopqrst");
  recoverFile(*sink, tree::FileInfo("b.txt", 3, 0), {}, "xyz");
  EXPECT_EQ(sink->createdFiles(), (std::vector<std::string>{"root/DOCS/a.txt", "b.txt"}));
  EXPECT_EQ(log, (std::vector<std::string>{"begin root/DOCS/a.txt", "end root/DOCS/a.txt 20", "begin b.txt",
                                           "end b.txt 3"}));

  // The list belongs to the sink's user too: it may take the names away.
  sink->createdFiles().clear();
  EXPECT_TRUE(sink->createdFiles().empty());

  // Deleting through the base runs the sink's own destructor.
  sink.reset();
  EXPECT_EQ(log.back(), "destroyed");
}

TEST(RecovererException, CarriesTheUserTextAndEndsTheFileWithoutEndFile) {
  std::vector<std::string> log;
  MemorySink sink(&log, 10);
  try {
    recoverFile(sink, tree::FileInfo("big.bin", 30, 0), {"out"}, std::string(30, 'x'));
    FAIL() << "the sink's failure did not reach the caller";
  } catch (const std::runtime_error& error) {
    // Caught by its base, as any runtime error, and still recognised as the sink's.
    EXPECT_NE(dynamic_cast<const tree::Recoverer::Exception*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "Cannot write to out/big.bin");
  }
  EXPECT_EQ(log, std::vector<std::string>{"begin out/big.bin"});
  EXPECT_TRUE(sink.createdFiles().empty());
}

}  // namespace
