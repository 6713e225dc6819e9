// The destination's test of every output path: off the source it passes at once,
// on the source only when the user confirms; and its common reports.
#include "analysis/destination.h"

#include "analysis/scan_state.h"
#include "foundation/console_interface.h"
#include "scan/source_attributes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The order of the members matters: they are built from the top down, so image_ can use dir_, ui_
// can write to out_, and destination_ gets pointers to an interface and a state that outlive it.
class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_file_set_contents(image_.c_str(), std::string(8192, 'x').c_str(), 8192, nullptr));
  }

  TempDir dir_{"quarvik-destination"};
  const std::string image_ = dir_.file("source.img");
  std::ostringstream out_;
  ConsoleInterface ui_{out_};
  ScanState state_;
  Destination destination_{&ui_, &state_, nullptr, nullptr};
};

TEST_F(DestinationTest, OnlyAPathOnTheSourceAsksAndTheAnswerDecides) {
  // No source chosen yet: nothing to protect.
  EXPECT_TRUE(destination_.validate(image_));
  // destination_ holds a pointer to state_, so it sees a source chosen after it was built. The
  // next path lies in the same folder as the source image but is another file, so no question is
  // shown.
  state_.setDriver(openImageSource(image_));
  EXPECT_TRUE(destination_.validate(dir_.file("recovered")));
  EXPECT_TRUE(ui_.shown().empty());

  // The answer is queued before the call that asks for it. The shown messages add up over the
  // test, hence one after the refusal and two after the consent.
  ui_.addAnswer(false);
  EXPECT_FALSE(destination_.validate(image_));
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_NE(ui_.shown()[0].find("write data to the source media"), std::string::npos);
  ui_.addAnswer(true);
  EXPECT_TRUE(destination_.validate(image_));
  EXPECT_EQ(ui_.shown().size(), 2u);

  // Nobody to confirm: refused.
  Destination silent(nullptr, &state_, nullptr, nullptr);
  EXPECT_FALSE(silent.validate(image_));
  EXPECT_FALSE(confirmWriteToSource(nullptr));
}

TEST_F(DestinationTest, TheCloneTargetAndTheReports) {
  destination_.set("type=file|id=/x.img", "x.img", "0:2");
  EXPECT_EQ(destination_.description(), "type=file|id=/x.img");
  EXPECT_EQ(destination_.label(), "x.img");
  EXPECT_EQ(destination_.treePath(), "0:2");
  destination_.clear();
  EXPECT_TRUE(destination_.description().empty() && destination_.label().empty() && destination_.treePath().empty());

  destination_.reportCannotWrite("/out/<a&b>.txt");
  destination_.reportCannotRead("/in/list.txt");
  // Characters special to markup, such as < and &, must reach the user unchanged.
  EXPECT_EQ(ui_.shown(),
            (std::vector<std::string>{"Cannot write to file:\n/out/<a&b>.txt", "Cannot read file:\n/in/list.txt"}));
}

}  // namespace
