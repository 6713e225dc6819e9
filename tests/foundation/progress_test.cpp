#include "foundation/progress.h"

#include "foundation/console_interface.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A sink that records what reaches it and cancels on demand.
class RecordingSink : public InterfaceCallback {
 public:
  explicit RecordingSink(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~RecordingSink() override {
    if (destroyed_) ++*destroyed_;
  }
  void check() override {
    ++checks;
    if (cancelled) throw InterruptedException();
  }
  void setText(uint64_t kind, const std::string& text) override { texts.emplace_back(kind, text); }
  void setValue(uint64_t kind, uint64_t value) override { values.emplace_back(kind, value); }

  int checks = 0;
  bool cancelled = false;
  std::vector<std::pair<uint64_t, std::string>> texts;
  std::vector<std::pair<uint64_t, uint64_t>> values;

 private:
  int* destroyed_;
};

// A worker that contains another worker and hands its sink on.
class CompositeWorker : public UsesInterfaceCallback {
 public:
  void setCallback(InterfaceCallback* callback) override {
    inner.setCallback(callback);
    UsesInterfaceCallback::setCallback(callback);
  }
  UsesInterfaceCallback inner;
};

TEST(ProgressProtocol, WorkerWithoutSinkRunsSilently) {
  UsesInterfaceCallback worker;
  EXPECT_FALSE(worker.hasCallback());
  EXPECT_EQ(worker.getCallback(), nullptr);
  EXPECT_NO_THROW(worker.check());
  EXPECT_NO_THROW(worker.setText(0, "text"));
  EXPECT_NO_THROW(worker.setValue(1, 5));
}

TEST(ProgressProtocol, PlainSinkShowsNothingAndNeverCancels) {
  InterfaceCallback sink;
  UsesInterfaceCallback worker;
  worker.setCallback(&sink);
  EXPECT_NO_THROW(worker.check());
  EXPECT_NO_THROW(worker.setText(7, "ignored"));
  EXPECT_NO_THROW(worker.setValue(99, 1));
}

TEST(ProgressProtocol, WorkerForwardsToItsSinkUntilDetached) {
  RecordingSink sink;
  UsesInterfaceCallback worker;
  worker.setCallback(&sink);
  EXPECT_TRUE(worker.hasCallback());
  EXPECT_EQ(worker.getCallback(), &sink);

  worker.check();
  worker.setText(1, "second line");
  worker.setValue(3, 42);
  EXPECT_EQ(sink.checks, 1);
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0], std::make_pair(uint64_t(1), std::string("second line")));
  ASSERT_EQ(sink.values.size(), 1u);
  EXPECT_EQ(sink.values[0], std::make_pair(uint64_t(3), uint64_t(42)));

  worker.setCallback(nullptr);
  worker.check();
  EXPECT_EQ(sink.checks, 1);
  EXPECT_FALSE(worker.hasCallback());
}

TEST(ProgressProtocol, HolderNeverDeletesItsSink) {
  int destroyed = 0;
  {
    RecordingSink sink(&destroyed);
    {
      CompositeWorker worker;
      worker.setCallback(&sink);
    }
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ProgressProtocol, CancelLeavesNestedWorkThroughInterruptedException) {
  RecordingSink sink;
  CompositeWorker worker;
  worker.setCallback(&sink);
  EXPECT_EQ(worker.inner.getCallback(), &sink);

  sink.cancelled = true;
  EXPECT_THROW(worker.inner.check(), InterruptedException);
  try {
    worker.check();
    FAIL() << "check did not throw";
  } catch (const std::exception& e) {
    // No text of its own: what() is the base class's.
    EXPECT_STREQ(e.what(), std::exception().what());
  }
}

TEST(ProgressProtocol, ResultWordHelpers) {
  EXPECT_TRUE(FrTreeInterface::answeredYes(0));
  EXPECT_TRUE(FrTreeInterface::answeredYes(16));
  EXPECT_FALSE(FrTreeInterface::answeredYes(1));
  EXPECT_FALSE(FrTreeInterface::answeredYes(17));
  EXPECT_TRUE(FrTreeInterface::checkBoxTicked(17));
  EXPECT_FALSE(FrTreeInterface::checkBoxTicked(15));
}

class ConsoleInterfaceTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  ConsoleInterface ui{out};
};

TEST_F(ConsoleInterfaceTest, ResultWordFollowsScriptedAnswers) {
  struct Case {
    bool question;
    bool scripted;  // whether an answer is queued for it
    bool yes;
    bool ticked;
    const char* label;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {false, true, false, true, "_Don't ask me again", 0},  // an error box is always 0
      {true, true, true, true, "_Don't ask me again", 16},
      {true, true, false, true, "_Don't ask me again", 17},
      {true, true, false, false, nullptr, 1},
      {true, true, true, true, nullptr, 0},      // no check box, nothing to tick
      {true, false, false, false, "_Label", 0},  // script run out: Yes
  };
  for (const Case& c : cases) {
    ConsoleInterface fresh(out);
    if (c.scripted) fresh.addAnswer(c.yes, c.ticked);
    EXPECT_EQ(fresh.message(c.question, "text", false, c.label), c.expected)
        << "question " << c.question << " yes " << c.yes << " ticked " << c.ticked;
  }
}

TEST_F(ConsoleInterfaceTest, ErrorBoxesDoNotTakeScriptedAnswers) {
  ui.addAnswer(false);
  ui.addAnswer(true);
  EXPECT_EQ(ui.message(false, "disk full", false, nullptr), 0u);
  EXPECT_EQ(ui.message(true, "continue?", false, nullptr), 1u);
  EXPECT_EQ(ui.message(true, "continue?", true, nullptr), 0u);
}

TEST_F(ConsoleInterfaceTest, PrintsMarkupAsPlainText) {
  ui.message(false, "<b>Can&apos;t</b> open &lt;<i>disk</i>&gt; &amp; &#233;&#x41; &bogus; a&b", false,
             nullptr);
  ASSERT_EQ(ui.shown().size(), 1u);
  EXPECT_EQ(ui.shown()[0],
            "Can't open <disk> & \xC3\xA9"
            "A &bogus; a&b");
  EXPECT_NE(out.str().find(ui.shown()[0]), std::string::npos);
  EXPECT_EQ(out.str().find("<b>"), std::string::npos);
}

TEST_F(ConsoleInterfaceTest, ProgressPrintsTextsAndKeepsPosition) {
  std::unique_ptr<InterfaceCallback> progress = ui.createProgress("Scanning");
  progress->setText(0, "main line");
  progress->setText(1, "second line");
  progress->setText(9, "unknown kind");
  progress->setValue(0, 100);
  progress->setValue(1, 28);
  progress->setValue(5, 1000);  // a scan event: ignored
  EXPECT_EQ(static_cast<ConsoleProgress*>(progress.get())->position(), 128u);
  EXPECT_EQ(out.str(), "== Scanning ==\nmain line\nsecond line\n");
}

TEST_F(ConsoleInterfaceTest, AnsweredProgressThrowsOnTheNextCheck) {
  std::unique_ptr<InterfaceCallback> progress = ui.createProgress("Copying");
  UsesInterfaceCallback worker;
  worker.setCallback(progress.get());
  EXPECT_NO_THROW(worker.check());
  static_cast<ConsoleProgress*>(progress.get())->cancel();
  EXPECT_THROW(worker.check(), InterruptedException);
  EXPECT_THROW(worker.check(), InterruptedException);
}

TEST_F(ConsoleInterfaceTest, ScriptedCancelAfterSomeChecks) {
  ui.setChecksBeforeCancel(3);
  std::unique_ptr<InterfaceCallback> progress = ui.createProgress("Copying");
  int passed = 0;
  try {
    for (;;) {
      progress->check();
      ++passed;
    }
  } catch (const InterruptedException&) {
  }
  EXPECT_EQ(passed, 3);
}

}  // namespace
