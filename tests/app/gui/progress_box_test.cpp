/*
 * Feeds progress boxes with texts and positions and reads back what their windows show. setText()
 * and setValue() hand in new state, tick() brings the percentage and the time estimate up to date,
 * and check() lets the interface run and throws InterruptedException once the box is cancelled or
 * has lost its window. The box does not block its caller, so the tests themselves play the part of
 * the work that calls tick() and check(). topmost() and cancelAll() act on the boxes open at that
 * moment, so the lifetimes of the boxes matter there.
 */
#include "app/progress_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using gtk::ProgressBox;
using guitest::findWindow;
using guitest::GuiDriver;

// Whole texts are compared; a text that merely contains the wanted one does not count.
bool shows(GtkWindow* window, const std::string& text) {
  const std::vector<std::string> texts = guitest::textsBelow(GTK_WIDGET(window));
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// For a box whose window is still there: box.window() is null once the window has been destroyed.
GtkProgressBar* barOf(ProgressBox& box) {
  return GTK_PROGRESS_BAR(guitest::findByType(GTK_WIDGET(box.window()), GTK_TYPE_PROGRESS_BAR));
}

std::string barText(ProgressBox& box) {
  const gchar* text = gtk_progress_bar_get_text(barOf(box));
  return text ? text : "";
}

TEST(ProgressBox, EachStyleHasItsRows) {
  struct Case {
    int style;
    std::vector<const char*> captions;
  };
  const Case cases[] = {
      {ProgressBox::kPulse, {}},
      {ProgressBox::kBar, {"Progress", "Time Remaining"}},
      {ProgressBox::kBarWithFile, {"Progress", "Time Remaining", "File", "Write to"}},
  };
  for (const Case& c : cases) {
    ProgressBox box(nullptr, c.style, 1000, 0, 600);
    box.setText(InterfaceCallback::kMainText, "first row");
    box.setText(InterfaceCallback::kSecondText, "second row");
    box.tick();
    GuiDriver driver;
    driver.step("style " + std::to_string(c.style), [&] {
      GtkWindow* window = findWindow("Please Wait");
      if (!window) return false;
      for (const char* caption : {"Progress", "Time Remaining", "File", "Write to"}) {
        // The lambda compares characters; a plain std::find would compare the addresses of the
        // literals.
        const bool wanted = std::find_if(c.captions.begin(), c.captions.end(), [&](const char* s) {
                              return std::string(s) == caption;
                            }) != c.captions.end();
        EXPECT_EQ(shows(window, caption), wanted) << caption << " in style " << c.style;
      }
      // In the kBar style the main text has no row because it goes into the bar itself. The second
      // text has a row in kBarWithFile alone.
      EXPECT_EQ(shows(window, "first row"), c.style != ProgressBox::kBar) << "style " << c.style;
      EXPECT_EQ(shows(window, "second row"), c.style == ProgressBox::kBarWithFile) << "style " << c.style;
      EXPECT_NE(guitest::findByStock(GTK_WIDGET(window), GTK_STOCK_CANCEL), nullptr);
      return true;
    });
    driver.runSteps();
  }
}

TEST(ProgressBox, TheBarShowsTheShareDoneNeverWrapped) {
  struct Case {
    uint64_t total, start, position;
    double fraction;
    const char* text;
  };
  // The share is (position - start) / total, kept between 0 and 1: position 750 with start 500
  // gives 250 / 1000 = 25%. The percentage is cut, not rounded, so 0.999 reads 99%. Position 100
  // with start 500 must give 0, although the bare unsigned difference would wrap to a huge number.
  // A total of 0 must read 0% too.
  const Case cases[] = {
      {0, 0, 0, 0.0, "0%"},
      {1000, 0, 999, 0.999, "99%"},
      {1000, 0, 5000, 1.0, "100%"},
      {1000, 500, 750, 0.25, "25%"},
      {1000, 500, 100, 0.0, "0%"},  // a position before the start
  };
  for (const Case& c : cases) {
    ProgressBox box(nullptr, ProgressBox::kBar, c.total, c.start, 600);
    box.setValue(InterfaceCallback::kSetPosition, c.position);
    box.tick();
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(barOf(box)), c.fraction) << c.position;
    EXPECT_EQ(barText(box), c.text) << c.position;
    if (c.fraction == 0.0) {
      EXPECT_FALSE(shows(box.window(), "0 seconds")) << "no estimate without progress";
    }
  }
}

TEST(ProgressBox, AddsToThePositionAndEstimatesTheTimeLeft) {
  ProgressBox box(nullptr, ProgressBox::kBar, 2000000, 0, 600);
  // The two amounts add up to 1000000 of 2000000, hence 50%; if the second replaced the first, the
  // bar would read 25%.
  box.setValue(InterfaceCallback::kAddToPosition, 500000);
  box.setValue(InterfaceCallback::kAddToPosition, 500000);
  box.tick();
  EXPECT_EQ(barText(box), "50%");
  EXPECT_TRUE(shows(box.window(), "1.000 of 2.000MB"));
  // Half done in a moment: the estimate is a moment too, not some wall-clock jump.
  EXPECT_TRUE(shows(box.window(), " 0 minutes  0 seconds") || shows(box.window(), " 0 minutes  1 second"));
}

TEST(ProgressBox, ATextInTheBarHoldsOffThePercentageFor600Ticks) {
  ProgressBox box(nullptr, ProgressBox::kBar, 100, 0, 600);
  box.setValue(InterfaceCallback::kSetPosition, 40);
  // The text takes over the bar at once, without a tick. It lasts through 600 ticks, and the 601st
  // brings back the 40% set before it.
  box.setText(InterfaceCallback::kMainText, "Checking");
  EXPECT_EQ(barText(box), "Checking");
  for (int i = 0; i < 600; ++i) box.tick();
  EXPECT_EQ(barText(box), "Checking");
  box.tick();
  EXPECT_EQ(barText(box), "40%");
}

TEST(ProgressBox, APulsingBoxKeepsOneRow) {
  ProgressBox box(nullptr, ProgressBox::kPulse, 0, 0, 600);
  // A pulsing box has a single row, so the second text is dropped while the main text and the
  // title are taken. A position is accepted as well, even with a total of 0.
  box.setText(InterfaceCallback::kSecondText, "ignored");
  box.setText(InterfaceCallback::kMainText, "shown");
  box.setText(InterfaceCallback::kTitle, "Working");
  box.setValue(InterfaceCallback::kSetPosition, 77);
  box.tick();
  EXPECT_EQ(guitest::titleOf(box.window()), "Working");
  EXPECT_TRUE(shows(box.window(), "shown"));
  EXPECT_FALSE(shows(box.window(), "ignored"));
}

TEST(ProgressBox, AfterCancelEveryCheckThrows) {
  ProgressBox box(nullptr, ProgressBox::kBar, 100, 0, 600);
  GuiDriver driver;
  driver.step("press Cancel", [&] { return driver.clickIn("Please Wait", GTK_STOCK_CANCEL); });
  int throws = 0;
  driver.run([&] {
    // The work goes on until the user cancels it.
    try {
      // Nothing but the exception ends this loop, which gives the first throw. The three calls
      // below, each with its own try, bring the count to 4.
      for (;;) {
        box.check();
        g_usleep(1000);
      }
    } catch (const InterruptedException&) {
      ++throws;
    }
    for (int i = 0; i < 3; ++i) {
      try {
        box.check();
      } catch (const InterruptedException&) {
        ++throws;
      }
    }
  });
  EXPECT_EQ(throws, 4);
  EXPECT_NE(box.window(), nullptr) << "the box stays until its owner deletes it";
}

gboolean alwaysBusy(gpointer) { return G_SOURCE_CONTINUE; }

TEST(ProgressBox, CheckReturnsWhileTheInterfaceIsNeverIdle) {
  ProgressBox box(nullptr, ProgressBox::kPulse, 0, 0, 600);
  // Without a bound, check() would run this source for ever.
  const guint busy = g_idle_add(alwaysBusy, nullptr);
  for (int i = 0; i < 20; ++i) box.check();
  // Left in place, the source would go on running during later tests.
  g_source_remove(busy);
  SUCCEED();
}

// G_SOURCE_REMOVE makes this run once; a second run would get a pointer to a window already
// destroyed.
gboolean destroyWindow(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

TEST(ProgressBox, GoneWithItsParentDuringCheckItIsNotDestroyedTwice) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  bool interrupted = false;
  {
    ProgressBox box(GTK_WINDOW(parent), ProgressBox::kBarWithFile, 100, 0, 600);
    // This only queues the destruction. It happens when the main loop runs, which is inside
    // box.check(), so the box loses its window in the middle of its own call.
    g_idle_add(destroyWindow, parent);
    try {
      // The bound of 1000 rounds, each at least a millisecond long, turns a box that misses the
      // loss of its window into a failed test and not an endless one.
      for (int i = 0; i < 1000; ++i) {
        box.check();
        g_usleep(1000);
      }
    } catch (const InterruptedException&) {
      interrupted = true;
    }
    // The box must notice that the parent took the dialog along and clear its pointer; setText()
    // and tick() then have to cope with null.
    EXPECT_EQ(box.window(), nullptr);
    box.setText(InterfaceCallback::kMainText, "after");
    box.tick();
  }  // the destructor must not destroy the dialog again
  EXPECT_TRUE(interrupted) << "work cannot go on without its window";
}

TEST(ProgressBox, TheNewestOpenBoxIsOnTopAndAllCanBeCancelled) {
  // Holds only if no box of an earlier test is still alive.
  EXPECT_EQ(ProgressBox::topmost(), nullptr);
  ProgressBox first(nullptr, ProgressBox::kPulse, 0, 0, 600);
  {
    ProgressBox second(first.window(), ProgressBox::kPulse, 0, 0, 600);
    EXPECT_EQ(ProgressBox::topmost(), &second);
    // cancelAll() marks the boxes, and the exception follows at the next check(). The mark on
    // second is read before its scope ends; first must carry the same mark and be topmost again
    // once second is gone.
    ProgressBox::cancelAll();
    EXPECT_TRUE(second.cancelled());
  }
  EXPECT_EQ(ProgressBox::topmost(), &first);
  EXPECT_TRUE(first.cancelled());
  EXPECT_THROW(first.check(), InterruptedException);
}

}  // namespace
