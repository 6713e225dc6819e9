/*
 * Drives the browser's file list and reads its rows back from the tree view: the order under four
 * sortable columns, the text and markup of the cells, and how the list follows folders, filters
 * and tags. Some tests use a tree built in memory with chosen sizes, times and states, others a
 * FAT volume holding three files. Both hand the map to BrowserPanes and call reload() for the
 * first listing, then fill() shows other folders. A fill() with the folder already shown does
 * nothing, so tests that need a new listing go through another folder, clear() or reload().
 */
#include "wizard/file_list_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "browser_panes.h"
#include "drawn_cells.h"
#include "support/gui/widgets.h"
#include "foundation/date_time.h"
#include "tree/memory_tree.h"
#include "tree/tree_walks.h"
#include "wizard/file_list_cells.h"

namespace {

using drawn_cells::tintedPixels;
using Rows = std::vector<std::string>;

// Files with every key the list sorts by: sizes beyond 32 bits, times with the
// top bit set, one without a time, one deleted, one found only from its own side.
CountedPointer<tree::Map> sortingTree() {
  using memory_tree::directory;
  // The defaults give a live file with a good link. The element's second argument grows with the
  // size, so files in one folder differ there as long as their sizes do.
  const auto entry = [](const char* name, uint64_t size, uint32_t time, int link = tree::GOOD, bool deleted = false) {
    tree::Element element(name, 100 + size, tree::kNoIndex, size, time);
    element.setLinkStatus(link);
    element.setFlag(tree::DELETED, deleted);
    return element;
  };
  // directory(name, n) leads to directories[n]: Beta opens 10 and alpha opens 20. The root's
  // entries are in none of the orders the tests expect, so a list that merely kept the tree's
  // order would fail.
  memory_tree::Disk disk;
  // Huge has 2^32 + 1 bytes: cut to 32 bits that is 1, which would put it before small with its 2.
  // Its time 0x90000000 is negative as a signed 32-bit number and would then come before
  // 0x10000000.
  disk.directories[1].entries = {entry("small", 2, 0x10000000),
                                 entry("Huge", 0x100000001, 0x90000000),
                                 entry("notime", 7, tree::kNoTime),
                                 entry("gone", 3, 0x20000000, tree::GOOD, true),
                                 entry("found", 5, 0x30000000, tree::FROM),
                                 entry("\xc3\x89z", 4, 0x40000000),
                                 entry("\xc3\xa9" "a", 6, 0x50000000),
                                 directory("Beta", 10),
                                 directory("alpha", 20)};
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text, and <name> would be read as a tag if it
  // reached the cell as markup.
  disk.directories[10] = {1, {entry("bad\xff\xfe<name>", 1, 0)}, false};
  disk.directories[20] = {1, {entry("x", 1, 0)}, false};
  CountedPointer<tree::Map> map(new memory_tree::MemoryTree(1, false, true, disk));
  map->processPending();
  return map;
}

// Folders stay above files in each case and turn round only when sorted by name; under the other
// columns they read alpha, Beta both ways. The file without a time is last in both time orders,
// the deleted one in both status orders. Files of equal status stay in ascending name order even
// when the status descends.
TEST(FileListPane, SortsByEveryColumnInBothOrders) {
  CountedPointer<tree::Map> map = sortingTree();
  BrowserPanes panes(map);
  panes.reload();
  GtkTreeView* list = panes.files->treeView();
  // Equal when letter case is folded beyond ASCII; apart by their bytes.
  const char* const ea = "\xc3\xa9" "a";
  // ea needs two literals because its "a" would be taken as another hex digit of \xa9; "z" is no
  // hex digit. By bytes 0x89 comes before 0xa9 and would put Ez first; folded, both start with the
  // same letter and "a" decides for ea.
  const char* const Ez = "\xc3\x89z";
  const struct {
    // A column of the store, not of the view: 1 name, 2 size, 3 time, 4 status.
    int column;
    GtkSortType order;
    Rows names;
  } cases[] = {
      {1, GTK_SORT_ASCENDING, {"alpha", "Beta", "found", "gone", "Huge", "notime", "small", ea, Ez}},
      {1, GTK_SORT_DESCENDING, {"Beta", "alpha", Ez, ea, "small", "notime", "Huge", "gone", "found"}},
      {2, GTK_SORT_ASCENDING, {"alpha", "Beta", "small", "gone", Ez, "found", ea, "notime", "Huge"}},
      {2, GTK_SORT_DESCENDING, {"alpha", "Beta", "Huge", "notime", ea, "found", Ez, "gone", "small"}},
      {3, GTK_SORT_ASCENDING, {"alpha", "Beta", "small", "gone", "found", Ez, ea, "Huge", "notime"}},
      {3, GTK_SORT_DESCENDING, {"alpha", "Beta", "Huge", ea, Ez, "found", "gone", "small", "notime"}},
      {4, GTK_SORT_ASCENDING, {"alpha", "Beta", "Huge", "notime", "small", ea, Ez, "found", "gone"}},
      {4, GTK_SORT_DESCENDING, {"alpha", "Beta", "found", "Huge", "notime", "small", ea, Ez, "gone"}},
  };
  for (const auto& c : cases) {
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(gtk_tree_view_get_model(list)), c.column, c.order);
    EXPECT_EQ(columnTexts(list, 1), c.names) << "column " << c.column << (c.order ? " descending" : "");
    // A folder listed while sorted goes straight to its place.
    panes.files->clear();
    // Without the clear() this call would be skipped for the folder already shown, and the check
    // would only see the old rows again.
    panes.files->fill(tree::topPosition);
    EXPECT_EQ(columnTexts(list, 1), c.names) << "listed sorted, column " << c.column;
  }
}

TEST(FileListPane, ListingAgainKeepsTheSortAndEachRowsElement) {
  CountedPointer<tree::Map> map = sortingTree();
  BrowserPanes panes(map);
  panes.reload();
  GtkTreeView* list = panes.files->treeView();
  GtkTreeModel* model = gtk_tree_view_get_model(list);
  // Looks each shown name up in the map and compares the position with the one the row carries.
  // This needs names that are unique in the folder and shown unaltered, which holds for the root
  // but not for Beta's file.
  const auto expectRowsKeepTheirElements = [&](const char* when) {
    const Rows names = columnTexts(list, 1);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(listRowPosition(list, std::to_string(i).c_str()), elementAt(map.get(), {names[i]}))
          << when << ", row " << i << " " << names[i];
    }
  };
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), 3, GTK_SORT_DESCENDING);
  // The detour through Beta is what makes the next fill() list the root anew, with the sort by
  // time still set.
  panes.files->fill(elementAt(map.get(), {"Beta"}));
  panes.files->fill(tree::topPosition);
  settle();
  // The view shows the same store again, sorted as before, and says so in its header.
  ASSERT_EQ(gtk_tree_view_get_model(list), model);
  EXPECT_EQ(columnTexts(list, 1),
            (Rows{"alpha", "Beta", "Huge", "\xc3\xa9" "a", "\xc3\x89z", "found", "gone", "small", "notime"}));
  // View columns are numbered one below the store's: the time is column 3 in the store and 2 here.
  GtkTreeViewColumn* modified = gtk_tree_view_get_column(list, 2);
  EXPECT_TRUE(gtk_tree_view_column_get_sort_indicator(modified));
  EXPECT_EQ(gtk_tree_view_column_get_sort_order(modified), GTK_SORT_DESCENDING);
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list)), 1);
  expectRowsKeepTheirElements("listed while sorted");
  // Sorting the new rows again moves each with its element.
  for (int column = 1; column <= 4; ++column) {
    // The order changes with the column, so a position remembered by row number instead of moving
    // with its row would now belong to another file.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), column, GTK_SORT_ASCENDING);
    expectRowsKeepTheirElements(("sorted by column " + std::to_string(column)).c_str());
  }
}

TEST(FileListPane, ShowsEachEntrysCells) {
  CountedPointer<tree::Map> map = sortingTree();
  BrowserPanes panes(map);
  panes.reload();
  GtkTreeView* list = panes.files->treeView();
  // The row numbers below rest on this order: 0 alpha, 1 Beta, 2 found, 3 gone, 4 Huge, 5 notime.
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(gtk_tree_view_get_model(list)), 1, GTK_SORT_ASCENDING);
  const Rows sizes = columnTexts(list, 2);
  const Rows times = columnTexts(list, 3);
  const Rows statuses = columnTexts(list, 4);
  EXPECT_EQ(sizes[0], "<DIR>");
  EXPECT_EQ(statuses[0], "Folder  /  Valid");
  EXPECT_EQ(sizes[4], "4,294,967,297");  // Huge
  EXPECT_EQ(times[4], formatTimeCell(0x90000000));
  EXPECT_EQ(times[5], "Invalid Time");  // notime
  EXPECT_EQ(statuses[4], "<span foreground=\"#008000\">Excellent</span>  /  Valid");
  // Deleted on NTFS, however good its record, is only "Good".
  EXPECT_EQ(statuses[3], "<span foreground=\"#B06813\">Good</span>  /  Deleted: Valid");
  // This file is live, but its FROM link alone is enough to lower it from Excellent to Good.
  EXPECT_EQ(statuses[2], "<span foreground=\"#B06813\">Good</span>  /  Found");

  // A name that is not UTF-8 is shown readable and is never markup.
  panes.files->fill(elementAt(map.get(), {"Beta"}));
  EXPECT_EQ(columnTexts(list, 1), (Rows{"bad?" "?<name>"}));
}

// The quality word keeps its colour on a plain row; on the selected row it is
// drawn in the selection's text colour, and gets its colour back when the
// selection moves on.
TEST(FileListPane, TheSelectedRowIsDrawnInTheSelectionsTextColour) {
  CountedPointer<tree::Map> map = sortingTree();
  BrowserPanes panes(map);
  panes.reload();
  GtkTreeView* list = panes.files->treeView();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(gtk_tree_view_get_model(list)), 1, GTK_SORT_ASCENDING);
  // Both rows must hold the same green word, or a count of zero green pixels would prove nothing
  // about the selection.
  ASSERT_EQ(columnTexts(list, 4)[4], "<span foreground=\"#008000\">Excellent</span>  /  Valid");  // Huge
  ASSERT_EQ(columnTexts(list, 4)[5], "<span foreground=\"#008000\">Excellent</span>  /  Valid");  // notime
  GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
  const auto select = [&](int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  };
  select(4);
  // The unselected row is the control: it shows that the count does find green when the word is
  // drawn in it. The 3 is the view's status column, which is 4 in the store.
  EXPECT_EQ(tintedPixels(list, "4", 3, drawn_cells::kGreen), 0);
  EXPECT_GT(tintedPixels(list, "5", 3, drawn_cells::kGreen), 10);
  select(5);
  EXPECT_GT(tintedPixels(list, "4", 3, drawn_cells::kGreen), 10);
  EXPECT_EQ(tintedPixels(list, "5", 3, drawn_cells::kGreen), 0);
}

// Deletion never improves the quality, and a higher number is worse. An NTFS file of class 0 is 0
// live and 1 deleted, which is why gone reads Good where Huge reads Excellent. For found files
// deletion makes no difference, and their best value is 1.
TEST(FileListCells, QualityFollowsKindClassAndDeletion) {
  const struct {
    int kind;
    int statusClass;
    int live;
    int deleted;
  } cases[] = {
      {tree::Map::kFat, 0, 0, 0},        {tree::Map::kFat, 1, 1, 1},         {tree::Map::kFat, 2, 2, 3},
      {tree::Map::kNtfs, 0, 0, 1},       {tree::Map::kNtfs, 1, 1, 2},        {tree::Map::kNtfs, 2, 4, 4},
      {tree::Map::kFoundFiles, 0, 1, 1}, {tree::Map::kFoundFiles, 1, 2, 2}, {tree::Map::kFoundFiles, 2, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtk::recoveryQuality(c.kind, c.statusClass, false), c.live) << c.kind << "/" << c.statusClass;
    EXPECT_EQ(gtk::recoveryQuality(c.kind, c.statusClass, true), c.deleted) << c.kind << "/" << c.statusClass;
  }
  EXPECT_EQ(gtk::statusMarkup(false, 4, true, "a<b&c"),
            "<span foreground=\"#FF0000\">Unrecoverable</span>  /  Deleted: a&lt;b&amp;c");
  // A folder gets no quality word or colour, even with quality 0, but its status text is escaped
  // like a file's.
  EXPECT_EQ(gtk::statusMarkup(true, 0, false, "<x>"), "Folder  /  &lt;x&gt;");
}

// Lists a real FAT volume. If it could not be made, the fatal check in SetUp keeps the test bodies
// from running, so they may use panes_ without testing it.
class FileListOfAVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(volume_.ok());
    panes_ = std::make_unique<BrowserPanes>(volume_.map());
    panes_->reload();
  }
  tree::Map* map() { return volume_.map().get(); }
  GtkTreeView* list() { return panes_->files->treeView(); }

  BrowsedVolume volume_{std::vector<BrowsedVolume::File>{
      {"DOCS/README.TXT", "hello"}, {"PICS/Big Picture.jpg", std::string(5000, 'x')}, {"ZETA.TXT", "zz"}}};
  // Declared after volume_ so that it is destroyed first, before the volume whose map it shows.
  std::unique_ptr<BrowserPanes> panes_;
};

TEST_F(FileListOfAVolume, ListsTheSelectedFolder) {
  // BROWSED is not among the three files asked for above, yet it is listed as a file, below the
  // folders.
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"DOCS", "PICS", "BROWSED", "ZETA.TXT"}));
  const tree::MapPosition pictures = elementAt(map(), {"PICS"});
  panes_->files->fill(pictures);
  const tree::MapPosition picture = elementAt(map(), {"PICS", "Big Picture.jpg"});
  const auto rows = guitest::modelRows(list());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "Big Picture.jpg");
  EXPECT_EQ(rows[0][2], "5,000");
  EXPECT_EQ(rows[0][3], formatTimeCell(map()->createIterator(picture, true, false)->time()));
  // Keeps the comparison above from passing merely because both sides are invalid.
  EXPECT_NE(rows[0][3], "Invalid Time");
  EXPECT_EQ(rows[0][4], "<span foreground=\"#008000\">Excellent</span>  /  Valid FAT");
  EXPECT_EQ(listRowPosition(list(), "0"), picture);
  // The first row is selected for the keyboard.
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list())), 1);

  // The folder shown already is not listed again; selecting it is no move.
  gtk_list_store_clear(GTK_LIST_STORE(gtk_tree_view_get_model(list())));
  // The store was emptied behind the panel's back, so a second listing would bring the picture's
  // row back; an empty list shows there was none.
  panes_->files->fill(pictures);
  EXPECT_TRUE(columnTexts(list(), 1).empty());
  EXPECT_TRUE(panes_->files->selectPosition(pictures));
}

TEST_F(FileListOfAVolume, FilesHiddenByTheFilterLeaveTheList) {
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"DOCS", "PICS", "BROWSED", "ZETA.TXT"}));
  // The filter takes the address of its flags, so they need a variable that lives through run().
  const int hideLiveFiles = tree::kFilterHideLinkTo;
  tree::ParserFilter(map(), &hideLiveFiles).run(nullptr);
  panes_->reload();  // the same folder, "ROOT", is selected again
  // Both files of the root are gone and both folders stay. Unlike a second fill(), reload() lists
  // the folder again although it is already shown.
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"DOCS", "PICS"}));
}

TEST_F(FileListOfAVolume, IconsFollowTheTagsOfTheirOwnRows) {
  GtkTreeSortable* sortable = GTK_TREE_SORTABLE(gtk_tree_view_get_model(list()));
  // Descending order moves DOCS from row 0 to row 1, so an icon set by the order of listing would
  // land on PICS.
  gtk_tree_sortable_set_sort_column_id(sortable, 1, GTK_SORT_DESCENDING);
  ASSERT_EQ(columnTexts(list(), 1), (Rows{"PICS", "DOCS", "ZETA.TXT", "BROWSED"}));

  // Tagged from the folder tree while the list shows its parent.
  panes_->owner.setCheckedFromTree(elementAt(map(), {"DOCS"}), true);
  EXPECT_EQ(rowIcons(list()), (Rows{"Directory", "DirectoryChecked", "File", "File"}));

  // Space in the list tags the cursor row; the folder tree follows.
  pressSpaceOn(list(), "2");
  EXPECT_EQ(rowIcons(list()), (Rows{"Directory", "DirectoryChecked", "FileChecked", "File"}));
  EXPECT_TRUE(isTagged(map(), {"ZETA.TXT"}));
  EXPECT_EQ(folderTreeText(panes_->folders->treeView()), "ROOT - *\n  DOCS *\n  PICS\n");
  pressSpaceOn(list(), "1");
  EXPECT_EQ(rowIcons(list()), (Rows{"Directory", "Directory", "FileChecked", "File"}));
  // Untagging the folder's row reaches the file inside it as well.
  EXPECT_FALSE(isTagged(map(), {"DOCS", "README.TXT"}));
}

// Rows 0 and 1 are the folders DOCS and PICS, rows 2 and 3 the files BROWSED and ZETA.TXT. Folders
// offer Open where files offer View.
TEST_F(FileListOfAVolume, RightClickMenuFitsTheRowAndActsOnIt) {
  expectMenus(list(), {
                  {"0", {"Open", "--", "Check", "--", "Properties"}},
                  {"3", {"View", "--", "Check", "--", "Properties"}},
              });
  rightClick(list(), "1");
  gtk_menu_item_activate(GTK_MENU_ITEM(popupItem("Open")));
  closePopup();
  ASSERT_EQ(panes_->owner.activated.size(), 1u);
  EXPECT_EQ(panes_->owner.activated[0], elementAt(map(), {"PICS"}));

  rightClick(list(), "3");
  gtk_menu_item_activate(GTK_MENU_ITEM(popupItem("Check")));
  closePopup();
  EXPECT_EQ(rowIcons(list()), (Rows{"Directory", "Directory", "File", "FileChecked"}));
  // The menu follows the row's present state: now that the file is tagged, the same place offers
  // Uncheck.
  EXPECT_EQ(rightClick(list(), "3"), (Rows{"View", "--", "Uncheck", "--", "Properties"}));
}

}  // namespace
