/*
 * Exercises the drive selector inside a real GTK window, with a table standing in for the
 * machine's disks and folders. A test fills the table, puts top-level descriptions into the
 * window's list and calls fill, which turns them into rows; what lies below a row comes from the
 * table. Checks then read the tree model, the selector's getters, drawn pixels or the Information
 * box. Row numbers in the checks follow the order of the list's items.
 */
#include "wizard/drive_selector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devices/description_list.h"
#include "drawn_cells.h"
#include "devices/drives_vfs.h"
#include "foundation/format.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "table_lister.h"
#include "wizard/drive_label.h"

namespace {

// Has no name value, so the label is built from the serial instead: "Unknown-SER9".
const std::string kDisk = "type=drive|id=/dev/sdx|serial=SER9|size=1000000000";
const std::string kMount = "type=directory|id=/mnt/m|name=/mnt/m";
const std::string kEmptyFolder = "type=directory|id=/mnt/e|name=/mnt/e";
const std::string kRaid = "type=raid0|id=R1|custom=|size=2048|components=a,b|blockSize=512";
const std::string kPartition = "type=partition|id=/dev/sdx1|comment=FAT32|size=5000";
const std::string kImages = "type=directory|id=/mnt/m/img|name=img";
// Both "&" and "<" are special in Pango markup, so this name shows whether a label is escaped for
// the tree and left plain elsewhere.
const std::string kOddFile = "type=file|id=/mnt/m/img/a&<b.img|name=a&<b.img|size=512";

// The selector keeps working with pointers to the list and the lister. The list is therefore
// declared before the selector, so it is built first and destroyed last, and the lister passed in
// must outlive this object. The destructor body destroys the widgets while both members still
// exist.
struct SelectorWindow {
  explicit SelectorWindow(TableLister& lister, bool hideSoftwareDrivers = false) : selector(&list, &lister) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Selector");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
    gtk_container_add(GTK_CONTAINER(window), selector.createWidget(GTK_WINDOW(window), hideSoftwareDrivers));
    gtk_widget_show_all(window);
  }
  ~SelectorWindow() { gtk_widget_destroy(window); }
  // Holds the top-level rows; index 1 of a row is its label markup and index 2 its description.
  std::vector<std::vector<std::string>> rows() { return guitest::modelRows(selector.view()); }

  DescriptionList list;
  DriveSelector selector;
  GtkWidget* window;
};

// Keys are ids and values are the descriptions found below them. "/mnt/e" is present but empty,
// which makes it the folder without an expander.
void fillMachine(TableLister& lister) {
  lister.children["/dev/sdx"] = {kPartition};
  lister.children["/dev/sdx1"] = {};
  lister.children["/mnt/m"] = {kImages};
  lister.children["/mnt/m/img"] = {kOddFile};
  lister.children["/mnt/e"] = {};
}

// The null parent makes the index count top-level rows. False also comes back when no such row
// exists, so a caller expecting false should check the row count first.
bool hasChildren(DriveSelector& selector, int index) {
  GtkTreeModel* model = gtk_tree_view_get_model(selector.view());
  GtkTreeIter row;
  return gtk_tree_model_iter_nth_child(model, &row, nullptr, index) && gtk_tree_model_iter_has_child(model, &row);
}

TEST(DriveSelector, EmptyListShowsOnePlaceholderThatIsNotUsable) {
  TableLister lister;
  SelectorWindow w(lister);
  w.selector.fill(w.list);
  w.selector.selectFirstUsable("");
  ASSERT_EQ(w.rows().size(), 1u);
  EXPECT_EQ(w.rows()[0][1], "&lt;empty&gt;");
  EXPECT_EQ(w.selector.getSelectedDescription(), "");
  EXPECT_EQ(w.selector.getSelectedLabel(true), "");
  GtkTreeIter row;
  GtkTreeModel* model = gtk_tree_view_get_model(w.selector.view());
  ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &row));
  // A null icon also means there is no reference to release after the get.
  GdkPixbuf* icon = nullptr;
  gtk_tree_model_get(model, &row, DriveSelector::kIconColumn, &icon, -1);
  EXPECT_EQ(icon, nullptr);
}

TEST(DriveSelector, RowsShowLabelsAndMarkWhatMayBePicked) {
  TableLister lister;
  fillMachine(lister);
  SelectorWindow w(lister);
  w.list.items() = {kDisk, kMount, kEmptyFolder, kRaid};
  w.selector.fill(w.list);
  const auto rows = w.rows();
  ASSERT_EQ(rows.size(), 4u);
  // Taken from the formatter, so the expected labels follow its wording of the size.
  const std::string gb = formatSize(1000000000);
  EXPECT_EQ(rows[0][1], "Unknown-SER9 <span foreground=\"blue\"><b>" + gb + " Drive</b></span> <i>(/dev/sdx)</i>");
  EXPECT_EQ(rows[1][1], "/mnt/m <span foreground=\"blue\"><b>Directory</b></span>");
  // The row stores the description plus a trailing "|ok=|" when it may be picked; a folder's text
  // stays unchanged.
  EXPECT_EQ(rows[0][2], kDisk + "|ok=|") << "a disk may be picked";
  EXPECT_EQ(rows[1][2], kMount) << "a folder may not";
  EXPECT_EQ(rows[3][2], kRaid + "|ok=|");
  EXPECT_TRUE(hasChildren(w.selector, 0));
  EXPECT_TRUE(hasChildren(w.selector, 1));
  EXPECT_FALSE(hasChildren(w.selector, 2)) << "a folder without entries has no expander";

  // The untranslated plain label of the disk.
  w.selector.selectFirstUsable("");
  EXPECT_EQ(w.selector.getSelectedLabel(true), "Unknown-SER9 " + gb + " Drive (/dev/sdx)");
  // The only other usable row is the software drive; avoiding both picks the first row.
  w.selector.selectFirstUsable("/dev/sdx");
  EXPECT_EQ(w.selector.getSelectedPath(), "R1");

  // The second window has a list of its own, so the items are copied over. With software drivers
  // hidden, the raid0 entry drops out and four rows become three.
  SelectorWindow hidden(lister, true);
  hidden.list.items() = w.list.items();
  hidden.selector.fill(hidden.list);
  EXPECT_EQ(hidden.rows().size(), 3u) << "software drives are left out";
}

// A path that ends in "|" names an entry without an id below its last folder, here
// an empty one: no row is that entry, so the cursor stays where it was.
TEST(DriveSelector, APathEndingInAnEmptyItemSelectsNothing) {
  TableLister lister;
  fillMachine(lister);
  SelectorWindow w(lister);
  w.list.items() = {kDisk, kMount, kEmptyFolder};
  w.selector.fill(w.list);
  w.selector.selectFirstUsable("");
  // Pins the starting row; without it the last check could not tell an unmoved cursor from a wrong
  // start.
  ASSERT_EQ(w.selector.getSelectedPath(), "/dev/sdx");
  w.selector.selectPath("/mnt/e|");
  EXPECT_EQ(w.selector.getSelectedPath(), "/dev/sdx");
}

// The blue of a disk's size gives way to the selection's text colour on the
// selected row, and comes back once another row is selected.
TEST(DriveSelector, TheSelectedRowIsDrawnInTheSelectionsTextColour) {
  TableLister lister;
  fillMachine(lister);
  SelectorWindow w(lister);
  w.list.items() = {kDisk, kMount};
  w.selector.fill(w.list);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(w.selector.view());
  // Selecting one row has to release the other, which the second pair of checks relies on. The
  // selection does not take over the path, so it is freed here.
  const auto select = [&](const char* row) {
    GtkTreePath* path = gtk_tree_path_new_from_string(row);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  };
  select("0");
  EXPECT_EQ(drawn_cells::tintedPixels(w.selector.view(), "0", 0, drawn_cells::kBlue), 0);
  // A lower bound is enough, since the exact number of blue pixels depends on font rendering. It
  // also shows that blue is drawn at all, which gives the zero for the selected row its meaning.
  EXPECT_GT(drawn_cells::tintedPixels(w.selector.view(), "1", 0, drawn_cells::kBlue), 10);
  select("1");
  EXPECT_GT(drawn_cells::tintedPixels(w.selector.view(), "0", 0, drawn_cells::kBlue), 10);
  EXPECT_EQ(drawn_cells::tintedPixels(w.selector.view(), "1", 0, drawn_cells::kBlue), 0);
}

TEST(DriveSelector, SelectsAFileByPathThroughItsFolders) {
  TableLister lister;
  fillMachine(lister);
  SelectorWindow w(lister);
  w.list.items() = {kDisk, kMount};
  w.selector.fill(w.list);
  // The path is the ids from the top level down, joined by "|". Here they lead to row 1, then 1:0,
  // then 1:0:0, through folders that nobody has expanded yet.
  w.selector.selectPath("/mnt/m|/mnt/m/img|/mnt/m/img/a&<b.img");
  EXPECT_EQ(w.selector.getSelectedDescription(), kOddFile + "|ok=|");
  EXPECT_EQ(w.selector.getSelectedPath(), "/mnt/m|/mnt/m/img|/mnt/m/img/a&<b.img");
  EXPECT_EQ(w.selector.getSelectedLabel(false), "a&<b.img 512 File");

  GtkTreeModel* model = gtk_tree_view_get_model(w.selector.view());
  GtkTreePath* path = gtk_tree_path_new_from_string("1:0:0");
  GtkTreeIter row;
  ASSERT_TRUE(gtk_tree_model_get_iter(model, &row, path));
  gtk_tree_path_free(path);
  gchar* label = nullptr;
  gtk_tree_model_get(model, &row, DriveSelector::kLabelColumn, &label, -1);
  // The model holds the escaped name with markup around the size, while the getter above returned
  // the same label as plain text.
  EXPECT_STREQ(label, "a&amp;&lt;b.img <span foreground=\"blue\"><b>512 File</b></span>");
  g_free(label);

  // A folder emptied between the look-ahead and its expansion shows the placeholder.
  w.selector.selectPath("/mnt/m|/mnt/m/img");
  gtk_tree_view_collapse_all(w.selector.view());
  path = gtk_tree_path_new_from_string("1");
  // Opens just this level. The images folder still has its file in the table at this point, so it
  // gets an expander; emptying the table earlier would leave the next expansion nothing to open.
  gtk_tree_view_expand_row(w.selector.view(), path, FALSE);
  gtk_tree_path_free(path);
  lister.children["/mnt/m/img"] = {};
  path = gtk_tree_path_new_from_string("1:0");
  // GTK returns true only for a row that exists and has children, so this also proves the expander
  // was there.
  EXPECT_TRUE(gtk_tree_view_expand_row(w.selector.view(), path, FALSE));
  gtk_tree_path_free(path);
  EXPECT_EQ(w.selector.getSelectedPath(), "/mnt/m|/mnt/m/img") << "expanding moves the cursor";
  path = gtk_tree_path_new_from_string("1:0:0");
  // Looked up again because the folder's contents have changed: the position that held the file
  // now holds the placeholder.
  ASSERT_TRUE(gtk_tree_model_get_iter(model, &row, path));
  gtk_tree_path_free(path);
  gtk_tree_model_get(model, &row, DriveSelector::kLabelColumn, &label, -1);
  EXPECT_STREQ(label, "&lt;empty&gt;");
  g_free(label);
}

TEST(DriveSelector, InformationShowsTheValuesOfTheSelectedRow) {
  TableLister lister;
  fillMachine(lister);
  SelectorWindow w(lister);
  w.list.items() = {kRaid};
  w.selector.fill(w.list);
  w.selector.selectFirstUsable("");
  guitest::GuiDriver driver;
  // Steps are queued before run starts the call that opens the box. Returning false means the box
  // is not up yet; closing it at the end lets showInformation return.
  driver.step("the panel", [&] {
    GtkWindow* box = guitest::findWindow("Information");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_NE(text.find("ID: R1"), std::string::npos) << text;
    EXPECT_NE(text.find("Component IDs: a,b"), std::string::npos) << text;
    EXPECT_NE(text.find("Block Size: 512"), std::string::npos) << text;
    EXPECT_NE(text.find("Size (in bytes): 2048"), std::string::npos) << text;
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.run([&] { w.selector.showInformation(); });
}

}  // namespace
