/*
 * Drives the browser's folder tree and the file list beside it through their GTK views, and
 * compares the rows, marks and menus they show with expected text. One group of tests shares a
 * volume and builds new panes for each test, so tags, which live in the shared map, are cleared
 * before the panes load. A plain test feeds the panes an in-memory tree whose parents form a
 * cycle. The last group tears down the window or the panes first and checks that the other half
 * copes.
 */
#include "wizard/folder_tree_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "browser_panes.h"
#include "tree/memory_tree.h"
#include "tree/tree_walks.h"

namespace {

using Rows = std::vector<std::string>;

// The volume is built once for the suite and the panes once per test. Expanded rows and the
// selection therefore start afresh, while whatever a test changes in the map stays for the next
// one.
class FolderTreePane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // DOCS/NOTES/DEEP is nested deeply enough to tell a folder that is listed from one that is
    // read. PICS holds only a file, so its row must have no expander.
    volume_ = new BrowsedVolume({{"DOCS/README.TXT", "hello"},
                                 {"DOCS/NOTES/A.TXT", "a"},
                                 {"DOCS/NOTES/DEEP/B.TXT", "bb"},
                                 {"PICS/PHOTO.JPG", "jpeg"},
                                 {"ZETA.TXT", "zz"}});
  }
  static void TearDownTestSuite() {
    delete volume_;
    volume_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body but still call TearDown, where resetting
    // an empty panes_ does no harm.
    ASSERT_TRUE(volume_->ok());
    // Each test starts untagged.
    tree::ParserSelect(map(), "").run(tree::topPosition, false, nullptr);
    panes_ = std::make_unique<BrowserPanes>(volume_->map());
    panes_->reload();
  }
  // The panes go before the suite deletes the volume whose map they were given.
  void TearDown() override { panes_.reset(); }

  tree::Map* map() { return volume_->map().get(); }
  GtkTreeView* view() { return panes_->folders->treeView(); }
  GtkTreeView* list() { return panes_->files->treeView(); }
  // The path counts children from the top: "0:0:0" is NOTES, the first child of DOCS, itself the
  // first child of ROOT. FALSE opens this one row and leaves its descendants closed, which the
  // checks on unread levels depend on.
  void expand(const char* path) {
    GtkTreePath* at = gtk_tree_path_new_from_string(path);
    gtk_tree_view_expand_row(view(), at, FALSE);
    gtk_tree_path_free(at);
    settle();
  }
  void collapse(const char* path) {
    GtkTreePath* at = gtk_tree_path_new_from_string(path);
    gtk_tree_view_collapse_row(view(), at);
    gtk_tree_path_free(at);
    settle();
  }

  // Static because gtest makes a new fixture object for each test, and the suite set-up runs
  // without one.
  static BrowsedVolume* volume_;
  std::unique_ptr<BrowserPanes> panes_;
};

BrowsedVolume* FolderTreePane::volume_ = nullptr;

TEST_F(FolderTreePane, ListsFoldersLevelByLevelAsTheyOpen) {
  // Only rows that hold sub-folders get an expander.
  EXPECT_EQ(folderTreeText(view()), "ROOT -\n  DOCS +\n  PICS\n");
  // The level is not a count of rows. As the checks below show, 0 is a folder not yet read, 1 one
  // whose sub-folders are listed, and 2 one that has been opened: DOCS goes from 1 to 2 although
  // NOTES is its only sub-folder.
  EXPECT_EQ(fillLevel(view(), "0"), 2u);
  EXPECT_EQ(fillLevel(view(), "0:0"), 1u);  // NOTES listed: DOCS has its expander

  // Opening twice lists once.
  for (int round = 0; round < 2; ++round) {
    expand("0:0");
    EXPECT_EQ(folderTreeText(view()), "ROOT -\n  DOCS -\n    NOTES +\n  PICS\n") << round;
    EXPECT_EQ(fillLevel(view(), "0:0"), 2u);
    EXPECT_EQ(fillLevel(view(), "0:0:0"), 1u);
    EXPECT_EQ(fillLevel(view(), "0:0:0:0"), 0u) << "DEEP is read only once NOTES opens";
    collapse("0:0");
  }
  expand("0:0");
  expand("0:0:0");
  // DEEP has no expander because it holds only B.TXT.
  EXPECT_EQ(folderTreeText(view()), "ROOT -\n  DOCS -\n    NOTES -\n      DEEP\n  PICS\n");

  // The selected folder is what the list shows.
  tree::MapPosition selected;
  // Opening rows must not move the selection, so it is still on ROOT and the list still shows
  // ROOT's entries.
  ASSERT_TRUE(panes_->folders->getCursorPosition(selected));
  EXPECT_EQ(selected, tree::topPosition);
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"DOCS", "PICS", "BROWSED", "ZETA.TXT"}));
}

TEST_F(FolderTreePane, SpaceTagsTheFolderItsContentsAndItsParents) {
  expand("0:0");
  expand("0:0:0");
  // The mark spreads down to DEEP and up to DOCS and ROOT. On a parent it means that something
  // below is tagged, not everything: DOCS shows it while README.TXT stays untagged.
  pressSpaceOn(view(), "0:0:0");  // NOTES
  EXPECT_EQ(folderTreeText(view()), "ROOT - *\n  DOCS - *\n    NOTES - *\n      DEEP *\n  PICS\n");
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"DEEP", "A.TXT"}));
  EXPECT_EQ(rowIcons(list()), (Rows{"DirectoryChecked", "FileChecked"}));
  EXPECT_TRUE(isTagged(map(), {"DOCS", "NOTES", "DEEP", "B.TXT"}));
  EXPECT_FALSE(isTagged(map(), {"DOCS", "README.TXT"}));

  // Nothing under DOCS or ROOT is tagged after the second press, so the parents lose their marks
  // too.
  pressSpaceOn(view(), "0:0:0");
  EXPECT_EQ(folderTreeText(view()), "ROOT -\n  DOCS -\n    NOTES -\n      DEEP\n  PICS\n");
  EXPECT_EQ(rowIcons(list()), (Rows{"Directory", "File"}));
}

TEST_F(FolderTreePane, RightClickMenuFitsTheRow) {
  expectMenus(view(), {
                  {"0", {"Close", "--", "Check", "--", "Properties"}},
                  {"0:0", {"Open", "--", "Check", "--", "Properties"}},
                  {"0:1", {"Check", "--", "Properties"}},  // no sub-folders: nothing to open
              });

  // The items act on the row clicked: the view selects it.
  rightClick(view(), "0:1");
  // Checked first because the next line activates the item and needs a real widget.
  ASSERT_NE(popupItem("Check"), nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(popupItem("Check")));
  closePopup();
  EXPECT_EQ(folderTreeText(view()), "ROOT - *\n  DOCS +\n  PICS *\n");
  // The row is tagged now, so the same menu place offers the opposite action.
  EXPECT_EQ(rightClick(view(), "0:1"), (Rows{"Uncheck", "--", "Properties"}));
  closePopup();

  rightClick(view(), "0:0");
  gtk_menu_item_activate(GTK_MENU_ITEM(popupItem("Open")));
  closePopup();
  // The menu's Open goes down one level only: NOTES is listed but stays closed.
  EXPECT_EQ(folderTreeText(view()), "ROOT - *\n  DOCS -\n    NOTES +\n  PICS *\n");
}

TEST_F(FolderTreePane, ExpandToOpensTheWayToAFileAndTheListPointsAtIt) {
  const tree::MapPosition file = elementAt(map(), {"DOCS", "NOTES", "DEEP", "B.TXT"});
  // Only ROOT is open at this point, so DOCS and NOTES have to be opened and filled on the way
  // down. The row selected at the end is DEEP, the folder that holds the file, since files have no
  // rows in the tree.
  ASSERT_TRUE(panes_->folders->expandTo(file));
  EXPECT_EQ(folderTreeText(view()), "ROOT -\n  DOCS -\n    NOTES -\n      DEEP\n  PICS\n");
  tree::MapPosition selected;
  ASSERT_TRUE(panes_->folders->getCursorPosition(selected));
  EXPECT_EQ(selected, elementAt(map(), {"DOCS", "NOTES", "DEEP"}));
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"B.TXT"}));

  ASSERT_TRUE(panes_->files->selectPosition(file));
  tree::MapPosition cursor;
  ASSERT_TRUE(panes_->files->getCursorPosition(cursor));
  EXPECT_EQ(cursor, file);
  // The same index in another folder is not this list's row.
  EXPECT_FALSE(panes_->files->selectPosition(tree::MapPosition{file.node - 1, file.index}));
  EXPECT_FALSE(panes_->files->selectPosition(elementAt(map(), {"DOCS", "README.TXT"})));

  // Already there: nothing moves.
  EXPECT_TRUE(panes_->folders->expandTo(file));
  // "ROOT" has no folder to show it in.
  EXPECT_FALSE(panes_->folders->expandTo(tree::topPosition));
}

TEST_F(FolderTreePane, OpenPositionSelectsASubFolderOfTheSelectedRow) {
  // ROOT is selected and NOTES lies two levels below it, so the selection must stay put; PICS
  // further down is a direct child and is accepted.
  panes_->folders->openPosition(elementAt(map(), {"DOCS", "NOTES"}));  // not a child of ROOT
  tree::MapPosition selected;
  ASSERT_TRUE(panes_->folders->getCursorPosition(selected));
  EXPECT_EQ(selected, tree::topPosition);

  panes_->folders->openPosition(elementAt(map(), {"PICS"}));
  settle();
  ASSERT_TRUE(panes_->folders->getCursorPosition(selected));
  EXPECT_EQ(selected, elementAt(map(), {"PICS"}));
  EXPECT_EQ(columnTexts(list(), 1), (Rows{"PHOTO.JPG"}));
}

TEST(FolderTreeOfABrokenTree, ClimbingACycleEnds) {
  using memory_tree::directory;
  using memory_tree::file;
  // Two folders that each name the other as their parent.
  memory_tree::Disk disk;
  // Node 1 is the root and leads to 10, which leads to 11. Folder 11 lists 10 again, so the
  // entries form a loop as well as the parents.
  disk.directories[1].entries = {directory("a", 10)};
  disk.directories[10] = {1, {directory("b", 11), file("in-a.txt", 101)}, false};
  disk.directories[11] = {10, {directory("a", 10), file("in-b.txt", 102)}, false};
  CountedPointer<tree::Map> map(new memory_tree::MemoryTree(1, false, true, disk));
  map->processPending();
  // The disk gave 1 as the parent of 10. With 11 in its place, climbing goes 11, 10, 11 and so on
  // without meeting the root. It is done after the pending reads so that both nodes exist.
  map->getNode(10)->setParent(11);
  map->getNode(11)->setParent(10);
  // Index 0 of folder 11 is the folder "a", so index 1 is in-b.txt.
  const tree::MapPosition file11 = {11, 1};
  ASSERT_EQ(map->createIterator(file11, false, false)->name(), "in-b.txt");
  // The iterator still reports a way up, so the climb in expandTo cannot count on running out of
  // parents. It has to notice the loop and return false.
  ASSERT_TRUE(map->createIterator(tree::MapPosition{11, 0}, false, false)->canGoUp());

  BrowserPanes panes(map);
  panes.reload();
  EXPECT_FALSE(panes.folders->expandTo(file11));
}

class PanesAndTheirWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(volume.ok());
    panes.reload();
  }

  // The volume is declared before the panes because they are built from its map, and members are
  // destroyed in reverse order.
  BrowsedVolume volume{std::vector<BrowsedVolume::File>{{"DOCS/README.TXT", "hello"}}};
  BrowserPanes panes{volume.map()};
};

TEST_F(PanesAndTheirWidgets, OutliveTheirWindow) {
  const tree::MapPosition file = elementAt(volume.map().get(), {"DOCS", "README.TXT"});
  // Destroying the window takes both views with it. The pointer is cleared because it no longer
  // names a live widget.
  gtk_widget_destroy(panes.window);
  panes.window = nullptr;
  settle();
  EXPECT_EQ(panes.folders->treeView(), nullptr);
  EXPECT_EQ(panes.files->treeView(), nullptr);
  // The calls without an expectation pass by returning: each has to notice that its view is gone.
  panes.reload();
  panes.folders->refreshMarks(true);
  panes.folders->toggleCheck();
  EXPECT_FALSE(panes.folders->expandTo(file));
  tree::MapPosition position;
  EXPECT_FALSE(panes.folders->getCursorPosition(position));
  panes.files->fill(elementAt(volume.map().get(), {"DOCS"}));
  panes.files->refreshMarks();
  panes.files->toggleCheck();
  panes.files->setColumnTitles();
  EXPECT_FALSE(panes.files->selectPosition(file));
}

TEST_F(PanesAndTheirWidgets, LeaveViewsThatOutliveThem) {
  // The views are fetched while the panes still exist, since nobody can be asked for them
  // afterwards.
  GtkTreeView* folders = panes.folders->treeView();
  GtkTreeView* files = panes.files->treeView();
  // The owner's pointers are cleared before the panes they name are deleted.
  panes.owner.folders = nullptr;
  panes.owner.files = nullptr;
  panes.folders.reset();
  panes.files.reset();
  // What the user might still do to the views calls nothing of the panes.
  for (GtkTreeView* view : {folders, files}) {
    // A pane has to take its model off the view when it goes. The key press and the click then
    // find no handler of the pane, and no menu opens.
    EXPECT_EQ(gtk_tree_view_get_model(view), nullptr);
    pressSpaceOn(view, "0");
    EXPECT_TRUE(rightClick(view, "0").empty());
  }
}

}  // namespace
