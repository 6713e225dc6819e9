/*
 * Tests the splash window both as the About box of a MainFrame and as shown directly by
 * gtk::showSplash. The fixture supplies a configuration and swaps the system opener for one that
 * only records, so clicking a link area starts no outside program. Steps are queued before
 * driver.run makes the blocking call, and they find the splash anew through splash() each time,
 * since a null result is also how they see that it has closed.
 */
#include "app/splash_window.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/main_frame.h"
#include "foundation/config.h"
#include "foundation/system_open.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findByType;
using guitest::findWindow;
using guitest::GuiDriver;

// Shared by recordOpen and the tests; the fixture empties it, so each of its tests starts with
// nothing opened.
std::vector<std::string> opened;

// Reports success and leaves the second argument untouched.
bool recordOpen(const std::string& pathOrAddress, std::string&) {
  opened.push_back(pathOrAddress);
  return true;
}

// The splash, told from the main window of the same title by its lack of decorations.
GtkWindow* splash() {
  for (GtkWindow* window : guitest::visibleWindows()) {
    if (guitest::titleOf(window) == "Quarvik" && !gtk_window_get_decorated(window)) return window;
  }
  return nullptr;
}

// A press of the first button inside the area, routed by GTK as the X server's
// would be: to the area's own input window, past any grab.
void pressIn(GtkWidget* area) {
  GdkWindow* input = nullptr;
  // An area that draws nothing itself has a separate input window among the children of the window
  // it sits in. The user data of a GDK window names the widget that owns it, which tells this
  // area's window from those of its neighbours. The list belongs to GDK and is not freed.
  for (GList* child = gdk_window_peek_children(gtk_widget_get_window(area)); child; child = child->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(child->data), &owner);
    if (owner == area) input = GDK_WINDOW(child->data);
  }
  // A failed ASSERT leaves only this function, not the test that called it.
  ASSERT_NE(input, nullptr);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
  event->button.window = GDK_WINDOW(g_object_ref(input));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  // The press lands one pixel inside the corner, so the area has to be larger than that.
  event->button.x = event->button.y = 1;
  event->button.button = 1;
  event->button.device = gdk_display_get_core_pointer(gdk_drawable_get_display(input));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The "x" and "y" belong to the parent container and not to the child, so the parent must be one
// that places its children by position, such as a GtkFixed.
void childPosition(GtkWidget* child, int& x, int& y) {
  gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, "x", &x, "y", &y, nullptr);
}

class SplashWindow : public ::testing::Test {
 protected:
  SplashWindow() {
    configuration.set("Program Name", "Quarvik", false);
    opened.clear();
    previous = setSystemOpener(recordOpen);
  }
  // Puts the former opener back, so that later tests in the same process do not go on recording
  // here.
  ~SplashWindow() override { setSystemOpener(previous); }

  // A picture of 300 by 200 pixels.
  std::string picture() {
    // The file lies in the fixture's temporary folder and lasts as long as the test. Saving is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    const std::string path = folder.file("splash.png");
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200);
    gdk_pixbuf_fill(pixels, 0x3060a0ff);
    EXPECT_TRUE(gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);
    return path;
  }
  // Builds the four keys of one area: "Splash Close Area" gives "Splash Close Area X", "Y",
  // "Width" and "Height".
  void setArea(const std::string& prefix, int x, int y, int width, int height) {
    configuration.setInt(prefix + " X", x, false);
    configuration.setInt(prefix + " Y", y, false);
    configuration.setInt(prefix + " Width", width, false);
    configuration.setInt(prefix + " Height", height, false);
  }

  TempDir folder;
  Config configuration;
  SystemOpener previous = nullptr;
};

TEST_F(SplashWindow, AboutWithoutSplashKeysShowsTheMissingPictureAndOnlyEscapeClosesIt) {
  // A timer of the configuration is not About's: About passes none.
  configuration.set("Splash Timeout", "1", false);
  MainFrame frame(configuration);
  EXPECT_TRUE(guitest::isSensitive(frame.widgetsOf(CommandId::kAbout).front()));
  GuiDriver driver;
  driver.step("Help > About", [&] { return findWindow("Quarvik") && driver.pickMenu(findWindow("Quarvik"), "_Help", "_About"); });
  driver.step("about", [&] {
    if (!splash()) return false;
    EXPECT_TRUE(gtk_window_get_modal(splash()));
    EXPECT_EQ(gtk_window_get_transient_for(splash()), frame.window());
    GtkWidget* image = findByType(GTK_WIDGET(splash()), GTK_TYPE_IMAGE);
    // Stock storage means that the image shows a stock icon; a picture that was loaded is held as
    // a pixbuf, as the next test expects.
    EXPECT_TRUE(image && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_STOCK);
    EXPECT_EQ(findByType(GTK_WIDGET(splash()), GTK_TYPE_LABEL), nullptr);
    // The close area is there, of no size; no open area.
    GtkWidget* closeArea = findByType(GTK_WIDGET(splash()), GTK_TYPE_EVENT_BOX, 0);
    EXPECT_NE(closeArea, nullptr);
    EXPECT_EQ(findByType(GTK_WIDGET(splash()), GTK_TYPE_EVENT_BOX, 1), nullptr);
    return true;
  });
  driver.step("still up, Escape", [&] { return splash() && driver.pressKey(splash(), GDK_Escape); });
  // The splash is modal and keeps input from the main window, so the menu is used only after it
  // has gone.
  driver.step("quit", [&] { return !splash() && driver.pickMenu(frame.window(), "_File", GTK_STOCK_QUIT); });
  driver.step("Yes", [&] { return driver.clickIn("Question", GTK_STOCK_YES); });
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_EQ(exitCode, 0);
}

TEST_F(SplashWindow, TheShippedSplashShowsItsPictureAndTheRevisionAndAClickClosesIt) {
  Config shipped;
  ASSERT_TRUE(loadConfig(shipped, QUARVIK_SOURCE_DIR "/app/quarvik.cfg", '`'));
  // Set after loading, so that it holds whatever the file says; the label then reads "Revision
  // v110714".
  shipped.set("Program Revision", "v110714", false);
  MainFrame frame(shipped);
  GuiDriver driver;
  driver.step("Help > About", [&] { return findWindow("Quarvik") && driver.pickMenu(findWindow("Quarvik"), "_Help", "_About"); });
  driver.step("about", [&] {
    if (!splash()) return false;
    GtkWidget* image = findByType(GTK_WIDGET(splash()), GTK_TYPE_IMAGE);
    EXPECT_TRUE(image && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF);
    int width, height;
    gtk_window_get_size(splash(), &width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(guitest::textOf(findByType(GTK_WIDGET(splash()), GTK_TYPE_LABEL)), "Revision v110714");
    GtkWidget* closeArea = findByType(GTK_WIDGET(splash()), GTK_TYPE_EVENT_BOX, 0);
    // The pointer is captured by value, so the action does not depend on this step's local
    // variable.
    driver.act([closeArea] { pressIn(closeArea); });
    return true;
  });
  driver.step("quit", [&] { return !splash() && driver.pickMenu(frame.window(), "_File", GTK_STOCK_QUIT); });
  driver.step("Yes", [&] { return driver.clickIn("Question", GTK_STOCK_YES); });
  driver.run([&] { frame.run(); });
}

TEST_F(SplashWindow, ItsAreasTextAndPictureAreWhereTheConfigurationSays) {
  configuration.set("Splash Image", picture(), false);
  // The areas are set out for the 300 by 200 picture: the close area ends at 270 + 30 = 300, flush
  // with the right edge, and none of the three overlaps another.
  setArea("Splash Close Area", 270, 0, 30, 20);
  setArea("Splash Text Area", 10, 150, 280, 30);
  setArea("Splash Open Area", 10, 100, 120, 20);
  configuration.set("Splash Text Variable", "Program Revision", false);
  configuration.set("Program Revision", "v1 <beta> & co", false);
  // The value is text: its "<" and "&" are shown, not taken as markup.
  configuration.set("Splash Text Format", "<b>%s</b> %s %d 100%%", false);
  configuration.set("Splash Open Variable", "Support Address", false);
  configuration.set("Support Address", "https://example.org/support?a=1&b=2", false);
  GuiDriver driver;
  driver.step("the splash", [&] {
    if (!splash()) return false;
    int width, height;
    gtk_window_get_size(splash(), &width, &height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_FALSE(gtk_window_get_decorated(splash()));
    GtkWidget* label = findByType(GTK_WIDGET(splash()), GTK_TYPE_LABEL);
    // Only the first %s takes the value. The second %s and the %d stay as they are, and %% becomes
    // a single percent sign. The <b> of the format is markup and does not show, while the <beta>
    // of the value does.
    EXPECT_EQ(guitest::textOf(label), "v1 <beta> & co %s %d 100%");
    int x, y;
    childPosition(label, x, y);
    // Puts both coordinates into one number, here 10150, so a single check covers x and y. It
    // tells positions apart as long as y stays from 0 to 999.
    EXPECT_EQ(x * 1000 + y, 10 * 1000 + 150);
    GtkWidget* closeArea = findByType(GTK_WIDGET(splash()), GTK_TYPE_EVENT_BOX, 0);
    childPosition(closeArea, x, y);
    EXPECT_EQ(x * 1000 + y, 270 * 1000 + 0);
    return true;
  });
  driver.step("click the open area", [&] {
    // Event box 0 is the close area and 1 the open area, so this index counts on both being there.
    GtkWidget* openArea = findByType(GTK_WIDGET(splash()), GTK_TYPE_EVENT_BOX, 1);
    int x, y;
    childPosition(openArea, x, y);
    EXPECT_EQ(x * 1000 + y, 10 * 1000 + 100);
    driver.act([openArea] { pressIn(openArea); });
    return true;
  });
  driver.step("opened, still up; click the close area", [&] {
    // Waits until the opener has been called, then requires the splash to be still up: opening the
    // address must not close it.
    if (opened.empty()) return false;
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/support?a=1&b=2"});
    if (!splash()) return false;
    GtkWidget* closeArea = findByType(GTK_WIDGET(splash()), GTK_TYPE_EVENT_BOX, 0);
    driver.act([closeArea] { pressIn(closeArea); });
    return true;
  });
  driver.run([&] { gtk::showSplash(nullptr, configuration); });
  EXPECT_EQ(splash(), nullptr);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(SplashWindow, ItsTimerClosesIt) {
  // No step is queued, so nothing is pressed and the return of showSplash can only come from the
  // timer.
  configuration.set("Splash Timeout", "20", false);
  GuiDriver driver;
  driver.run([&] { gtk::showSplash(nullptr, configuration); });
  EXPECT_EQ(splash(), nullptr);
}

TEST_F(SplashWindow, EscapeClosesItWhenItsPictureFillsTheScreen) {
  GdkScreen* screen = gdk_screen_get_default();
  const std::string path = folder.file("screen.png");
  // The picture is 40 pixels larger than the screen both ways, so the splash covers everything,
  // and the key must still reach it.
  GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, gdk_screen_get_width(screen) + 40,
                                     gdk_screen_get_height(screen) + 40);
  gdk_pixbuf_fill(pixels, 0x202020ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixels);
  configuration.set("Splash Image", path, false);
  setArea("Splash Close Area", 0, 0, 50, 50);
  GuiDriver driver;
  driver.step("Escape", [&] { return splash() && driver.pressKey(splash(), GDK_Escape); });
  driver.run([&] { gtk::showSplash(nullptr, configuration); });
  EXPECT_EQ(splash(), nullptr);
}

TEST_F(SplashWindow, SigtermWithTheSplashUpEndsTheProgram) {
  MainFrame frame(configuration);
  GuiDriver driver;
  driver.step("Help > About", [&] { return findWindow("Quarvik") && driver.pickMenu(findWindow("Quarvik"), "_Help", "_About"); });
  // The signal goes to the test process itself, so it must be turned into an orderly end or the
  // whole test run would die. It has to end the splash as well as the main window's run, and no
  // step answers a quit question: SIGTERM leaves without asking.
  driver.step("SIGTERM while it shows", [&] { return splash() && kill(getpid(), SIGTERM) == 0; });
  int exitCode = 99;
  driver.run([&] { exitCode = frame.run(); });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(splash(), nullptr);
}

}  // namespace
