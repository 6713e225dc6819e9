/*
 * Exercises the drive selector's Advanced menu: which items a row allows, and what refreshing,
 * software drivers and new folders do to the list, the tree and the selection. A test puts
 * descriptions into the list, calls fill to show them and only then selects a row by its path, the
 * ids from the top row down joined with "|". Rows below the top come from the lister, a fixed
 * table where the machine must be known and a real one where folders are made on disk. Most
 * commands are called directly; those that open dialogs run inside GuiDriver::run, which works
 * through steps queued beforehand.
 */
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "devices/drives_vfs.h"
#include "foundation/description_value.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"
#include "drives_page_run.h"
#include "table_lister.h"
#include "wizard/drive_selector.h"
#include "wizard/wizard.h"
#include "wizard/wizard_page_drives.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Each description is a list of key=value parts. The partition is shown below the disk and the
// file below the folder, while the last two are software drivers, known by a plain id instead of a
// device path.
const std::string kDisk = "type=drive|id=/dev/sdx|serial=SER9|size=1000000000";
const std::string kPartition = "type=partition|id=/dev/sdx1|comment=FAT32|size=5000|drive letters=/mnt/p";
const std::string kMount = "type=directory|id=/mnt/m|name=/mnt/m";
const std::string kFile = "type=file|id=/mnt/m/a.img|name=a.img|size=512";
const std::string kRaid = "type=raid5|id=R5|custom=|size=2048|components=a,b,c|blockSize=512";
const std::string kRange = "type=range|id=Part|custom=|size=1024|components=/mnt/m/a.img|rangeOffset=0|rangeSize=1024";

// A selector in a window of its own, with its Advanced menu.
struct MenuWindow {
  // The list is handed to the selector by pointer, so a test changes w.list in place and calls
  // fill afterwards. The widget is created before any test asks for the view or the menu.
  explicit MenuWindow(DrivesVFS& lister) : selector(&list, &lister) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Selector");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), selector.createWidget(GTK_WINDOW(window), false), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), selector.createAdvancedButton(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
  }
  // This body runs before the members are destroyed, so the widgets go while the selector and its
  // list still exist.
  ~MenuWindow() { gtk_widget_destroy(window); }

  // The item is named by its label as written, underscore included. An item that is not found
  // fails the test and counts as insensitive.
  bool sensitive(const char* item) {
    GtkWidget* widget = guitest::findByLabel(selector.menu(), item);
    EXPECT_NE(widget, nullptr) << item;
    return widget && gtk_widget_get_sensitive(widget);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> result;
    for (const auto& row : guitest::modelRows(selector.view())) {
      // Declared inside the loop, so a row without an id cannot repeat the id of the row before
      // it.
      std::string id;
      getDescriptionValue(row[2].c_str(), "id", id);
      result.push_back(id);
    }
    return result;
  }

  // Must stay ahead of the selector, which takes its address on construction and has to be
  // destroyed first.
  DescriptionList list;
  DriveSelector selector;
  GtkWidget* window;
};

// The key is the id of the row being opened. The empty key stands for the machine itself, and
// tests that list the machine set it themselves.
void fillMachine(TableLister& lister) {
  lister.children["/dev/sdx"] = {kPartition};
  lister.children["/dev/sdx1"] = {};
  lister.children["/mnt/m"] = {kFile};
}

TEST(DriveSelectorMenu, ItemsFollowTheKindOfTheSelectedRow) {
  TableLister lister;
  fillMachine(lister);
  MenuWindow w(lister);
  struct Case {
    const char* path;  // "" selects the placeholder of an empty list
    bool information, save, restore, driver, createDirectory;
  };
  // A disk can be saved and restored but holds no folder directly; its partition can. A folder has
  // no raw data, a file in it has. Software drivers can be saved but not restored, and they alone
  // can be edited or removed.
  const Case cases[] = {
      {"/dev/sdx", true, true, true, false, false},
      {"/dev/sdx|/dev/sdx1", true, true, true, false, true},
      {"/mnt/m", true, false, false, false, true},
      {"/mnt/m|/mnt/m/a.img", true, true, true, false, false},
      {"R5", true, true, false, true, false},
      {"Part", true, true, false, true, false},
      {"", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (*c.path) {
      w.list.items() = {kDisk, kMount, kRaid, kRange};
      w.selector.fill(w.list);
      w.selector.selectPath(c.path);
      // Without this check a failed selection would test the menu against some other row.
      ASSERT_EQ(w.selector.getSelectedPath(), c.path);
    } else {
      w.list.items().clear();
      w.selector.fill(w.list);
      // The placeholder has no path to select it by, so the selector is asked for the first row it
      // can offer; its description is empty.
      w.selector.selectFirstUsable("");
      ASSERT_EQ(w.selector.getSelectedDescription(), "");
    }
    EXPECT_EQ(w.sensitive("_Information"), c.information);
    EXPECT_EQ(w.sensitive("Save Raw Data"), c.save);
    EXPECT_EQ(w.sensitive("Restore Raw Data"), c.restore);
    EXPECT_EQ(w.sensitive("_Edit"), c.driver);
    EXPECT_EQ(w.sensitive("_Remove"), c.driver);
    EXPECT_EQ(w.sensitive("Create Directory"), c.createDirectory);
    // These two do not depend on the row, so they are expected to work even on an empty list.
    EXPECT_TRUE(w.sensitive("_Refresh List"));
    EXPECT_TRUE(w.sensitive("_New"));
  }
}

// The machine is listed afresh, the user's software drivers stay at the end, and
// the row that was selected is selected again, also below a disk.
TEST(DriveSelectorMenu, RefreshListsTheMachineAgainAndKeepsDriversAndSelection) {
  TableLister lister;
  fillMachine(lister);
  MenuWindow w(lister);
  const std::string newDisk = "type=drive|id=/dev/sdy|size=2000";
  // The new disk comes first and the folder is new as well, so a refresh that only appended or
  // kept the old rows would give another order.
  lister.children[""] = {newDisk, kDisk, kMount};
  for (const char* selected : {"R5", "/dev/sdx|/dev/sdx1"}) {
    SCOPED_TRACE(selected);
    // Set again in each round, because refreshList rewrites the list.
    w.list.items() = {kDisk, kRaid, kRange};
    w.selector.fill(w.list);
    w.selector.selectPath(selected);
    ASSERT_EQ(w.selector.getSelectedPath(), selected);
    w.selector.refreshList();
    // The disk that was listed before appears once, in its new place, and the two drivers follow
    // the machine's rows in their old order.
    EXPECT_EQ(w.list.items(), (std::vector<std::string>{newDisk, kDisk, kMount, kRaid, kRange}));
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"/dev/sdy", "/dev/sdx", "/mnt/m", "R5", "Part"}));
    // For the partition this means that the disk's row, though built anew, has been opened again
    // to reach the row below it.
    EXPECT_EQ(w.selector.getSelectedPath(), selected);
  }
}

// New adds the editor's driver and selects it; Edit replaces the driver with the
// same id, or adds one whose id changed beside the old; Remove takes the selected
// driver out and puts the cursor on the first usable row. A disk is never edited
// or removed, whatever calls the command.
TEST(DriveSelectorMenu, SoftwareDriversAreAddedReplacedAndRemoved) {
  TableLister lister;
  fillMachine(lister);
  MenuWindow w(lister);
  std::string answer;
  std::vector<std::string> edited;
  // Stands in for the editor's dialog: it records the description it was given and returns
  // whatever `answer` holds at that moment. Both are captured by reference, so the test can change
  // the answer between commands. An empty answer means cancelled.
  w.selector.setDriverEditor([&](DescriptionList*, DrivesVFS*, const std::string& description, GtkWindow*) {
    edited.push_back(description);
    return answer;
  });
  w.list.items() = {kDisk, kMount};
  w.selector.fill(w.list);

  answer = "";
  w.selector.newDriver();
  EXPECT_EQ(w.list.items().size(), 2u) << "a cancelled editor changes nothing";
  answer = kRaid;
  w.selector.newDriver();
  EXPECT_EQ(w.list.items(), (std::vector<std::string>{kDisk, kMount, kRaid}));
  EXPECT_EQ(w.selector.getSelectedPath(), "R5");

  // The same id with another size and block size, so the edit must replace the driver where it
  // stands.
  const std::string bigger = "type=raid5|id=R5|custom=|size=4096|components=a,b,c|blockSize=1024";
  answer = bigger;
  w.selector.editSelectedDriver();
  EXPECT_EQ(edited.back(), kRaid) << "the editor gets the driver as the list has it";
  EXPECT_EQ(w.list.items(), (std::vector<std::string>{kDisk, kMount, bigger}));
  // Only the id differs from the driver being edited, so the old R5 stays and R6 is added after it
  // and selected.
  const std::string renamed = "type=raid5|id=R6|custom=|size=4096|components=a,b,c|blockSize=1024";
  answer = renamed;
  w.selector.editSelectedDriver();
  EXPECT_EQ(w.list.items(), (std::vector<std::string>{kDisk, kMount, bigger, renamed}));
  EXPECT_EQ(w.selector.getSelectedPath(), "R6");

  w.selector.removeSelectedDriver();
  EXPECT_EQ(w.list.items(), (std::vector<std::string>{kDisk, kMount, bigger}));
  // The disk is now selected, which the next part relies on.
  EXPECT_EQ(w.selector.getSelectedPath(), "/dev/sdx");

  const size_t calls = edited.size();
  // Called directly, past the menu whose items would be insensitive here, so the commands
  // themselves must refuse a disk.
  w.selector.editSelectedDriver();
  w.selector.removeSelectedDriver();
  EXPECT_EQ(edited.size(), calls) << "no editor for a disk";
  EXPECT_EQ(w.list.items(), (std::vector<std::string>{kDisk, kMount, bigger}));
}

std::string folderRow(const std::string& path) {
  return DescriptionBuilder().add("type", "directory").add("id", path).add("name", path).text();
}

// Types the name into Create Directory and presses OK.
void enterName(GuiDriver& driver, const std::string& name) {
  // The name is copied into the step, which runs long after this function has returned; the driver
  // is captured by reference and must outlive the run.
  driver.step("name " + name, [&driver, name] {
    GtkWindow* dialog = findWindow("Create Directory");
    GtkWidget* entry = dialog ? guitest::findField(GTK_WIDGET(dialog), "Name") : nullptr;
    if (!entry) return false;
    gtk_entry_set_text(GTK_ENTRY(entry), name.c_str());
    return driver.clickIn("Create Directory", GTK_STOCK_OK);
  });
}

// Expects an error box that says `words`, and closes it.
void expectError(GuiDriver& driver, const std::string& words) {
  driver.step("error: " + words, [&driver, words] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_NE(text.find(words), std::string::npos) << text;
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
}

// A name that is not one entry of the folder is refused and asked again; a name
// that exists fails with the system's words; a good one is made and selected.
TEST(DriveSelectorMenu, CreateDirectoryRefusesBadNamesAndSelectsTheNewFolder) {
  TempDir folder("quarvik-mkdir");
  ASSERT_EQ(g_mkdir(folder.file("taken").c_str(), 0755), 0);
  // A real lister, because the new folder has to be found on disk before it can be shown and
  // selected.
  std::unique_ptr<DrivesVFS> lister(DrivesVFS::create(nullptr));
  MenuWindow w(*lister);
  w.list.items() = {folderRow(folder.path())};
  w.selector.fill(w.list);
  w.selector.selectPath(folder.path());

  GuiDriver driver;
  struct Refused {
    const char* name;
    const char* words;
  };
  const Refused refused[] = {
      {"", "Enter a name"}, {".", "cannot be the name"}, {"..", "cannot be the name"}, {"a/b", "cannot hold \"/\""}};
  // One call of createDirectory below takes all five names: after each refusal the dialog must
  // come back for the next. After "taken" no step is left, so that failure has to end the command.
  for (const Refused& r : refused) {
    enterName(driver, r.name);
    expectError(driver, r.words);
  }
  enterName(driver, "taken");
  expectError(driver, g_strerror(EEXIST));
  driver.run([&] { w.selector.createDirectory(); });
  // "a/b" must not have created its first part.
  EXPECT_FALSE(g_file_test(folder.file("a").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(w.selector.getSelectedPath(), folder.path()) << "the tree is unchanged after a failure";

  GuiDriver again;
  enterName(again, "new");
  again.run([&] { w.selector.createDirectory(); });
  EXPECT_TRUE(g_file_test(folder.file("new").c_str(), G_FILE_TEST_IS_DIR));
  // The new folder's id is its full path, so the path of the selected row holds the parent's path
  // twice.
  EXPECT_EQ(w.selector.getSelectedPath(), folder.path() + "|" + folder.file("new"));
}

// On a partition the folder goes where it is mounted, never beside the device
// path; a partition that is not mounted says so.
TEST(DriveSelectorMenu, CreateDirectoryOnAPartitionUsesItsMountPoint) {
  TempDir mount("quarvik-mount");
  std::unique_ptr<DrivesVFS> lister(DrivesVFS::create(nullptr));
  MenuWindow w(*lister);
  // The partition's id is a path in the temporary folder where nothing exists. If dev1 appears
  // there later, the device path was used as a folder.
  const std::string mounted = DescriptionBuilder()
                                  .add("type", "partition")
                                  .add("id", mount.file("dev1"))
                                  .add("size", "5000")
                                  .add("drive letters", mount.path())
                                  .text();
  const std::string unmounted = "type=partition|id=/dev/quarvik-test2|size=5000";
  // The mount point has a row of its own, since the new folder is selected below that row and not
  // below the partition.
  w.list.items() = {mounted, unmounted, folderRow(mount.path())};
  w.selector.fill(w.list);

  w.selector.selectPath("/dev/quarvik-test2");
  GuiDriver driver;
  // No name is entered first: the error must come in place of the dialog, or this step would never
  // find its box.
  expectError(driver, "/dev/quarvik-test2 is not mounted");
  driver.run([&] { w.selector.createDirectory(); });

  w.selector.selectPath(mount.file("dev1"));
  GuiDriver make;
  enterName(make, "made");
  make.run([&] { w.selector.createDirectory(); });
  EXPECT_TRUE(g_file_test(mount.file("made").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_FALSE(g_file_test(mount.file("dev1").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(w.selector.getSelectedPath(), mount.path() + "|" + mount.file("made"));
}

// The drives page has the button; it pops the menu up at itself with the first
// item selected, and the menu follows the page's selection.
TEST(DriveSelectorMenu, TheDrivesPageHasTheAdvancedButton) {
  TableLister lister;
  fillMachine(lister);
  lister.children[""] = {kDisk, kMount};
  DescriptionList descriptions;
  descriptions.items() = {kRaid};
  ScanState state;
  DrivesPageRun run(state, descriptions, lister);
  GtkWidget* button = nullptr;
  GuiDriver driver;
  driver.step("the button", [&] {
    if (!findWindow("Select Source")) return false;
    button = guitest::findByLabel(GTK_WIDGET(run.wizard.getWindow()), "_Advanced");
    if (!button) return false;
    // The row is selected just before the click, so the menu must take its state from the
    // selection when it pops up.
    run.page.selector().selectPath("/mnt/m");
    return driver.click(button);
  });
  driver.step("the menu", [&] {
    GtkWidget* menu = run.page.selector().menu();
    // The menu may not exist or be on the screen yet right after the click, so the step waits for
    // both.
    if (!menu || !gtk_widget_get_mapped(menu)) return false;
    driver.screenshot("advanced-menu", false, true);
    EXPECT_EQ(GTK_MENU_SHELL(menu)->active_menu_item, guitest::findByLabel(menu, "_Information"));
    EXPECT_FALSE(gtk_widget_get_sensitive(guitest::findByLabel(menu, "Save Raw Data"))) << "a folder row";
    EXPECT_TRUE(gtk_widget_get_sensitive(guitest::findByLabel(menu, "Create Directory")));
    int menuX, menuY, buttonX, buttonY;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &menuX, &menuY);
    gdk_window_get_origin(gtk_widget_get_window(button), &buttonX, &buttonY);
    GtkAllocation allocation;
    gtk_widget_get_allocation(button, &allocation);
    // A GTK button draws in its parent's window, so its allocation is added to that window's
    // origin to get a screen position. The popup has a window of its own and needs no such offset.
    EXPECT_EQ(menuX, buttonX + allocation.x);
    gtk_menu_popdown(GTK_MENU(menu));
    return true;
  });
  // With the page at the bottom of the screen there is no room below the button.
  int bottom = 0;
  // `bottom` is filled in only when this step runs, and the later steps read it by reference.
  driver.step("the page at the bottom of the screen", [&] {
    GtkWindow* window = run.wizard.getWindow();
    int width, height;
    gtk_window_get_size(window, &width, &height);
    bottom = gdk_screen_height();
    gtk_window_move(window, 0, bottom - height);
    return true;
  });
  driver.step("the menu again", [&] {
    GtkAllocation allocation;
    gtk_widget_get_allocation(button, &allocation);
    int x, y;
    gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
    // Moving a window is a request that takes effect later. The click waits until the button's
    // lower edge is within 60 pixels of the screen's bottom: on a screen 768 high, below 708.
    return y + allocation.y + allocation.height > bottom - 60 && driver.click(button);
  });
  driver.step("the menu opens upwards", [&] {
    GtkWidget* menu = run.page.selector().menu();
    if (!menu || !gtk_widget_get_mapped(menu)) return false;
    driver.screenshot("advanced-menu-upwards", false, true);
    GtkWidget* popup = gtk_widget_get_toplevel(menu);
    int menuX, menuY, buttonX, buttonY;
    gdk_window_get_origin(gtk_widget_get_window(popup), &menuX, &menuY);
    gdk_window_get_origin(gtk_widget_get_window(button), &buttonX, &buttonY);
    GtkAllocation menuSize, allocation;
    gtk_widget_get_allocation(popup, &menuSize);
    gtk_widget_get_allocation(button, &allocation);
    EXPECT_LE(menuY + menuSize.height, bottom) << "the whole menu is on the screen";
    // With a button from 700 to 730, a menu 150 high would start at 580 and end at 730, covering
    // the button instead of running off the screen.
    EXPECT_EQ(menuY + menuSize.height, buttonY + allocation.y + allocation.height) << "it ends where the button ends";
    gtk_menu_popdown(GTK_MENU(menu));
    return true;
  });
  // Nothing in these steps completes the page, so closing the wizard is what lets run return.
  driver.step("close", [&] { return driver.closeWindow(run.wizard.getWindow()); });
  driver.run([&] { run.page.run(); });
  EXPECT_EQ(run.page.selector().menu(), nullptr) << "the menu goes with the page's selector";
}

}  // namespace
