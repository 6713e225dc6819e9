// The two-pane browser as the main window shows it, over a small FAT volume:
// what it starts with, Find and Find Next, which row the commands act on, and
// rows that keep naming their own file when the tree grows under them.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "app/file_chooser.h"
#include "app/stock_items.h"
#include "browser_fixture.h"
#include "browser_panes.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "wizard/tree_interface_impl.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(volume_.ok());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Wide enough for every column of the list.
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 400);
    browser_ = gtk::createTreeInterface(GTK_WINDOW(window_), volume_.map(), &destination_, &chooser_);
    gtk_container_add(GTK_CONTAINER(window_), browser_->widget());
    gtk_widget_show_all(window_);
    browser_->applyFilter();
    settle();
  }
  void TearDown() override {
    // As the main window does: the widgets go first, then the browser.
    gtk_widget_destroy(window_);
    browser_.reset();
  }

  GtkTreeView* folderTree() { return GTK_TREE_VIEW(guitest::findByType(window_, GTK_TYPE_TREE_VIEW, 0)); }
  GtkTreeView* fileList() { return GTK_TREE_VIEW(guitest::findByType(window_, GTK_TYPE_TREE_VIEW, 1)); }
  std::string cursorName() {
    tree::MapPosition position{};
    if (!browser_->getFileListPosition(position)) return "<none>";
    return volume_.map()->createIterator(position, true, false)->name();
  }

  BrowsedVolume volume_{{{"README.TXT", "readme"},
                         {"DOCS/NOTE1.TXT", "one"},
                         {"DOCS/OLD/OLD.TXT", "old"},
                         {"PICS/A.JPG", "jpeg"},
                         {"PICS/B.TXT", "bee"}}};
  Destination destination_{&volume_.ui(), &volume_.analyzer().state(), nullptr, nullptr};
  gtk::FileChooser chooser_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<TreeInterface> browser_;
};

TEST_F(Browser, StartsFilteredWithTheRootOpenAndItsEntriesListed) {
  EXPECT_EQ(*browser_->filterFlagsRef(), 0x203) << "a FAT tree hides files with an invalid FAT";
  EXPECT_EQ(folderTreeText(folderTree()), "ROOT -\n  DOCS +\n  PICS\n");
  EXPECT_EQ(columnTexts(fileList(), 1), (std::vector<std::string>{"DOCS", "PICS", "BROWSED", "README.TXT"}));
  // The folder tree has the focus, so the commands act on its row.
  tree::MapPosition selected{};
  ASSERT_TRUE(browser_->getSelectedPosition(selected));
  EXPECT_EQ(selected, tree::topPosition);
}

TEST_F(Browser, FindShowsEachMatchInTurnAndThenSaysTheSearchIsComplete) {
  GuiDriver driver;
  driver.step("the pattern", [&] {
    GtkWindow* dialog = findWindow("Find File");
    GtkWidget* entry = dialog ? guitest::findField(GTK_WIDGET(dialog), "_Look For") : nullptr;
    return entry && driver.replaceText(entry, ".txt");
  });
  driver.step("OK", [&] { return driver.clickIn("Find File", GTK_STOCK_OK); });
  driver.run([&] { browser_->find(false); });
  // Depth first: a folder's contents come before the entries after it, and
  // folders come first in a folder.
  EXPECT_EQ(cursorName(), "OLD.TXT");
  std::vector<std::string> hits;
  for (int i = 0; i < 3; ++i) {
    browser_->find(true);
    hits.push_back(cursorName());
  }
  EXPECT_EQ(hits, (std::vector<std::string>{"NOTE1.TXT", "B.TXT", "README.TXT"}));
  GuiDriver last;
  last.step("search complete", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find("Search complete"), std::string::npos);
    return last.clickIn("Information", GTK_STOCK_CLOSE);
  });
  last.run([&] { browser_->find(true); });
  EXPECT_EQ(cursorName(), "README.TXT") << "the cursor stays on the last match";

  // Find, unlike Find Next, starts from the top wherever the cursor is.
  GuiDriver again;
  again.step("the pattern", [&] {
    GtkWindow* dialog = findWindow("Find File");
    GtkWidget* entry = dialog ? guitest::findField(GTK_WIDGET(dialog), "_Look For") : nullptr;
    return entry && again.replaceText(entry, ".txt");
  });
  again.step("OK", [&] { return again.clickIn("Find File", GTK_STOCK_OK); });
  again.run([&] { browser_->find(false); });
  EXPECT_EQ(cursorName(), "OLD.TXT");
}

// The scan may attach another entry to a folder that is already listed. The
// rows keep (node, index): the entries shown must not move under them, or
// tagging a row would tag another file.
TEST_F(Browser, ARowKeepsItsFileWhenAnEntryJoinsTheShownFolder) {
  const tree::MapPosition readme = elementAt(volume_.map().get(), {"README.TXT"});
  ASSERT_EQ(columnTexts(fileList(), 1).back(), "README.TXT");

  auto* engine = dynamic_cast<tree::MapImpl*>(volume_.map().get());
  ASSERT_NE(engine, nullptr);
  tree::Element joining("AAAA.TXT", 999999, tree::kNoIndex, 4, 0);
  joining.setFlag(tree::VISIBLE, true);
  engine->findNode(readme.node)->addElement(joining);

  pressSpaceOn(fileList(), "3");
  EXPECT_TRUE(isTagged(volume_.map().get(), {"README.TXT"}));
  EXPECT_FALSE(isTagged(volume_.map().get(), {"AAAA.TXT"}));
  EXPECT_EQ(rowIcons(fileList()), (std::vector<std::string>{"Directory", "Directory", "File", "FileChecked"}));
}

TEST_F(Browser, CommandsActOnTheFileListRowOnceItHasTheFocus) {
  ASSERT_TRUE(browser_->showPosition(elementAt(volume_.map().get(), {"PICS", "B.TXT"})));
  gtk_widget_grab_focus(GTK_WIDGET(fileList()));
  settle();
  tree::MapPosition selected{};
  ASSERT_TRUE(browser_->getSelectedPosition(selected));
  EXPECT_EQ(volume_.map()->createIterator(selected, true, false)->name(), "B.TXT");
  EXPECT_EQ(folderTreeText(folderTree()), "ROOT -\n  DOCS +\n  PICS\n");
}

// What a user sees after tagging a folder: the check marks in both panes and
// each file's recoverability word in its colour.
TEST_F(Browser, TagsAndStatusesShowInBothPanes) {
  pressSpaceOn(folderTree(), "0:0");  // DOCS
  gtk_tree_view_expand_all(folderTree());
  EXPECT_EQ(folderTreeText(folderTree()), "ROOT - *\n  DOCS - *\n    OLD *\n  PICS\n");
  gtk_widget_grab_focus(GTK_WIDGET(folderTree()));
  GtkTreePath* docs = gtk_tree_path_new_from_string("0:0");
  gtk_tree_view_set_cursor(folderTree(), docs, nullptr, FALSE);
  gtk_tree_path_free(docs);
  settle();
  EXPECT_EQ(columnTexts(fileList(), 1), (std::vector<std::string>{"OLD", "NOTE1.TXT"}));
  EXPECT_EQ(rowIcons(fileList()), (std::vector<std::string>{"DirectoryChecked", "FileChecked"}));
  const std::vector<std::string> statuses = columnTexts(fileList(), 4);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].rfind("Folder  /  ", 0), 0u) << statuses[0];
  EXPECT_NE(statuses[1].find("<span foreground=\"#008000\">Excellent</span>"), std::string::npos) << statuses[1];
  GuiDriver driver;
  driver.step("tags and statuses", [&] { return true; });
  driver.runSteps();
}

}  // namespace
