/*
 * Plays a user in gtk::findFileDialog and checks what ends up in FindCriteria after OK, Cancel, a
 * refused entry or a closed window. The steps are queued first and run while the dialog call
 * blocks inside run; a step returning false is repeated. The small helpers look widgets up afresh
 * at each call, so no pointer is kept from one dialog to the next. FindCriteria holds seconds
 * since 1970 in UTC while the entries show local time, and the fixture fixes the zone so that both
 * can be compared with constants.
 */
#include "app/find_file_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/date_time.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/scoped_zone.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr const char* kTitle = "Find File";

GtkWidget* dialogWidget() { return GTK_WIDGET(findWindow(kTitle)); }
// Null while the dialog is not up, so the first step of each test waits on it. The other lookups
// need the dialog to exist.
GtkWidget* patternEntry() { return dialogWidget() ? guitest::findField(dialogWidget(), "_Look For") : nullptr; }
GtkWidget* rangeBox() { return guitest::findByLabel(dialogWidget(), "_Modified between"); }
// The date entries follow the pattern entry: from, then to.
GtkWidget* dateEntry(int index) { return guitest::findByType(dialogWidget(), GTK_TYPE_ENTRY, 1 + index); }
std::string textIn(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
GtkWidget* focus() { return gtk_window_get_focus(GTK_WINDOW(dialogWidget())); }

// The dates in the tests are read and shown in a zone west of Greenwich, so a
// date shown in UTC would be caught.
class FindFileDialogTest : public ::testing::Test {
 protected:
  // EST5 is five hours behind UTC all year, with no summer time. The zone member is set up before
  // the body runs, so the date style is reset with the zone in place.
  FindFileDialogTest() : zone_("EST5") { resetDateStyle(); }
  ScopedZone zone_;
};

TEST_F(FindFileDialogTest, ANewRecordShowsItsDefaultsInLocalTimeAndTickingEnablesTheDates) {
  GuiDriver driver;
  driver.step("defaults", [&] {
    if (!patternEntry()) return false;
    EXPECT_EQ(textIn(patternEntry()), "*.txt");
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(rangeBox())));
    // The default 315532800 is midnight UTC on 1 January 1980, hence seven in the evening of the
    // day before in this zone.
    EXPECT_EQ(textIn(dateEntry(0)), "12/31/1979 07:00:00pm");
    EXPECT_EQ(textIn(dateEntry(1)), "12/31/2019 07:00:00pm");
    EXPECT_FALSE(guitest::isSensitive(dateEntry(0)));
    EXPECT_FALSE(guitest::isSensitive(dateEntry(1)));
    EXPECT_NE(guitest::messageText(findWindow(kTitle)).find("\"ba*.txt\""), std::string::npos);
    return driver.click(rangeBox());
  });
  driver.step("ticked", [&] {
    if (!guitest::isSensitive(dateEntry(0))) return false;
    EXPECT_TRUE(guitest::isSensitive(dateEntry(1)));
    EXPECT_EQ(focus(), dateEntry(0));
    return driver.clickIn(kTitle, GTK_STOCK_CANCEL);
  });
  FindCriteria criteria;
  bool accepted = true;
  driver.run([&] { accepted = gtk::findFileDialog(nullptr, criteria); });
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(criteria.modifiedBetween) << "Cancel keeps the criteria";
}

TEST_F(FindFileDialogTest, AnEmptyPatternOrABadTickedDateKeepsTheDialogOpenWithTheFocusOnIt) {
  GuiDriver driver;
  driver.step("select the pattern", [&] { return patternEntry() && driver.replaceText(patternEntry(), ""); });
  driver.step("delete it", [&] { return driver.pressKey(findWindow(kTitle), GDK_Delete); });
  driver.step("tick the range", [&] { return driver.click(rangeBox()); });
  driver.step("OK", [&] {
    // Ticking has moved the focus to the from date, so finding it in the pattern afterwards shows
    // that OK refused and put it there.
    return textIn(patternEntry()).empty() && focus() == dateEntry(0) && driver.clickIn(kTitle, GTK_STOCK_OK);
  });
  driver.step("focus in the pattern", [&] { return focus() == patternEntry(); });
  driver.step("type a pattern", [&] { return driver.typeText(patternEntry(), "*.doc"); });
  // Month 13 and day 45 make no date. The pattern is valid by now, so this is what stops the next
  // attempt.
  driver.step("a bad to date", [&] { return driver.replaceText(dateEntry(1), "13/45/2011 00:00:00am"); });
  // The focus leaves the to date first; otherwise its return there would prove nothing. The next
  // step waits until the move has happened.
  driver.step("focus elsewhere, then Enter in the pattern", [&] {
    driver.act([] { gtk_widget_grab_focus(patternEntry()); });
    return true;
  });
  driver.step("Enter", [&] { return focus() == patternEntry() && driver.pressKey(findWindow(kTitle), GDK_Return); });
  driver.step("focus in the to date", [&] { return focus() == dateEntry(1); });
  driver.step("Cancel", [&] { return driver.clickIn(kTitle, GTK_STOCK_CANCEL); });
  FindCriteria criteria;
  bool accepted = true;
  driver.run([&] { accepted = gtk::findFileDialog(nullptr, criteria); });
  EXPECT_FALSE(accepted);
  // "*.doc" was typed but never accepted, so the default is still there.
  EXPECT_EQ(criteria.pattern, "*.txt");
}

TEST_F(FindFileDialogTest, OkStoresTheDatesInOrderAndUntickedBadDatesKeepTheirValues) {
  struct Case {
    bool tick;
    const char* from;
    const char* to;
    uint32_t storedFrom;
    uint32_t storedTo;
  };
  // Hour twelve is written as 00, so 00:30:00pm is half past noon, or 17:30 UTC. In the first row
  // the later date is typed as from and stored as to. In the second, local midnight on 12/31/1969
  // is 68400 seconds before 1970, which the unsigned field cannot hold. The third shows that an
  // unticked date that reads is stored all the same.
  const Case cases[] = {
      // Reversed: 2011-07-14 17:30 UTC and 2001-01-01 05:00 UTC.
      {true, "07/14/2011 00:30:00pm", "01/01/2001 00:00:00am", 978325200u, 1310664600u},
      // Not ticked: what does not read, or lies before 1970, keeps the old value.
      {false, "yesterday", "12/31/1969 00:00:00am", 315532800u, 1577836800u},
      {false, "07/14/2011 00:30:00pm", "", 1310664600u, 1577836800u},
  };
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step("pattern", [&] { return patternEntry() && driver.replaceText(patternEntry(), "report*"); });
    if (c.tick) driver.step("tick", [&] { return driver.click(rangeBox()); });
    driver.step("dates", [&] {
      // Set directly, because the entries are insensitive in the unticked cases and take no
      // typing.
      driver.act([&] {
        gtk_entry_set_text(GTK_ENTRY(dateEntry(0)), c.from);
        gtk_entry_set_text(GTK_ENTRY(dateEntry(1)), c.to);
      });
      return true;
    });
    driver.step("OK", [&] { return driver.clickIn(kTitle, GTK_STOCK_OK); });
    // Fresh for each case, so an old value that is kept is the default.
    FindCriteria criteria;
    bool accepted = false;
    driver.run([&] { accepted = gtk::findFileDialog(nullptr, criteria); });
    EXPECT_TRUE(accepted) << c.from;
    EXPECT_EQ(criteria.pattern, "report*");
    EXPECT_EQ(criteria.modifiedBetween, c.tick);
    EXPECT_EQ(criteria.from, c.storedFrom) << c.from;
    EXPECT_EQ(criteria.to, c.storedTo) << c.to;
  }
}

TEST_F(FindFileDialogTest, TheNextOpeningShowsWhatWasStored) {
  FindCriteria criteria;
  // Characters that mean something in markup must come back unchanged.
  criteria.pattern = "a<b>&c";
  criteria.modifiedBetween = true;
  criteria.from = 978325200u;
  GuiDriver driver;
  driver.step("shown", [&] {
    if (!patternEntry()) return false;
    EXPECT_EQ(textIn(patternEntry()), "a<b>&c");
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(rangeBox())));
    EXPECT_TRUE(guitest::isSensitive(dateEntry(0)));
    EXPECT_EQ(textIn(dateEntry(0)), "01/01/2001 00:00:00am");
    // Closing the window counts as Cancel; accepted starts as true so that the false result has to
    // come from the dialog.
    return driver.closeWindow(findWindow(kTitle));
  });
  bool accepted = true;
  driver.run([&] { accepted = gtk::findFileDialog(nullptr, criteria); });
  EXPECT_FALSE(accepted);
}

}  // namespace
