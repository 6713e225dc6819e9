/*
 * Runs the wizard's drive page in its three uses, source, clone source and clone destination,
 * against a table of rows instead of the machine's real drives. The lister maps a parent's id to
 * its child rows, while the image files behind most rows are real, so Next really opens them. Each
 * visit builds a DrivesPageRun around the fixture's ScanState, which carries the installed driver
 * from one visit to the next. Steps are queued on a GuiDriver first and play while page.run() is
 * active. Paths in the tree are ids joined by "|", from the top row down.
 */
#include "wizard/wizard_page_drives.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "devices/driver.h"
#include "devices/drives_vfs.h"
#include "devices/opener.h"
#include "foundation/description_value.h"
#include "foundation/format.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "drives_page_run.h"
#include "table_lister.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// The name is what follows the last "/"; without a slash rfind gives npos, adding 1 wraps to 0,
// and the whole path is the name. Expected descriptions are built with the same function, so field
// order matters.
std::string fileRow(const std::string& path, size_t size) {
  return DescriptionBuilder()
      .add("type", "file")
      .add("id", path)
      .add("name", path.substr(path.rfind('/') + 1))
      .add("size", std::to_string(size))
      .text();
}

// An existing file is cut and rewritten. The stream is a temporary that closes at the end of the
// statement, so the new size is on disk when the caller goes on.
void writeImage(const std::string& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Holds a temporary folder with two images and the table that lists them. The state is shared by
// all page visits of a test, which is how a later visit knows the source an earlier one chose.
class DrivesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib replaces the X's with a unique suffix and returns a string the caller frees.
    gchar* folder = g_dir_make_tmp("quarvik-drives-XXXXXX", nullptr);
    folder_ = folder;
    g_free(folder);
    writeImage(folder_ + "/a.img", 4096);
    writeImage(folder_ + "/b.img", 8192);
    // The empty key holds the top rows. Here that is just the folder, so a path to an image has
    // two parts.
    lister_.children[""] = {DescriptionBuilder().add("type", "directory").add("id", folder_).add("name", folder_).text()};
    refreshFolder();
  }
  void TearDown() override {
    // Unlinking a name that was never created fails harmlessly; the folder must be empty before
    // g_rmdir can remove it.
    for (const char* name : {"a.img", "b.img", kPipeName}) g_unlink((folder_ + "/" + name).c_str());
    g_rmdir(folder_.c_str());
  }

  // A file whose name holds the separator of selector paths.
  static constexpr char kPipeName[] = "a|b.img";
  // Sizes are read from disk again, so call it after an image has grown. It replaces the whole
  // list, which also undoes rows a test has changed or added.
  void refreshFolder() {
    lister_.children[folder_] = {fileRow(folder_ + "/a.img", imageSize("a.img")),
                                 fileRow(folder_ + "/b.img", imageSize("b.img"))};
  }
  size_t imageSize(const char* name) {
    GStatBuf info;
    return g_stat((folder_ + "/" + name).c_str(), &info) == 0 ? size_t(info.st_size) : 0;
  }

  // Runs the page once: checks what it preselected, picks the file (or none)
  // and presses Next; answers what the page returned.
  int runPage(const std::string& expectSelected, const char* pick) {
    // A new page and wizard per call, so whatever the page preselects must come from state_ and
    // not from an earlier visit.
    DrivesPageRun run(state_, descriptions_, lister_);
    GuiDriver driver;
    driver.step("the source page", [&] {
      if (!findWindow("Select Source")) return false;
      EXPECT_EQ(run.page.selector().getSelectedPath(), expectSelected);
      return true;
    });
    if (pick) {
      driver.step(std::string("pick ") + pick, [&] {
        // For a.img the path is the folder's id, "|", then the file's full path, since an id is
        // not relative to its parent.
        run.page.selector().selectPath(folder_ + "|" + folder_ + "/" + pick);
        GtkWidget* next = guitest::findByStock(GTK_WIDGET(run.wizard.getWindow()), gtk::kStockNext);
        EXPECT_TRUE(guitest::isSensitive(next)) << "a file may be picked";
        return true;
      });
      driver.step("next", [&] { return driver.clickIn("Select Source", gtk::kStockNext); });
    } else {
      // With nothing picked, the preselected folder row stays selected; it must keep Next off, so
      // closing the window is the way out.
      driver.step("the folder cannot be picked", [&] {
        GtkWidget* next = guitest::findByStock(GTK_WIDGET(run.wizard.getWindow()), gtk::kStockNext);
        EXPECT_FALSE(guitest::isSensitive(next));
        return driver.closeWindow(run.wizard.getWindow());
      });
    }
    int response = 0;
    driver.run([&] { response = run.page.run(); });
    return response;
  }

  // The fallback "?" keeps a missing attribute apart from an empty one.
  std::string attribute(const char* key) { return state_.driver()->attributes().get(key, "?"); }

  std::string folder_;
  TableLister lister_;
  DescriptionList descriptions_;
  ScanState state_;
};

// First checks everything recorded about a newly installed source, then visits the page again with
// small changes to see which of them count as another source.
TEST_F(DrivesPage, InstallsTheSourceAndKeepsTheScanOnlyForTheSameOne) {
  EXPECT_EQ(runPage(folder_, nullptr), gtk::kWizardClosed) << "a folder row is not a source";
  EXPECT_EQ(state_.driverPointer().get(), nullptr);

  // Fatal, because the checks that follow read attributes through the installed driver.
  ASSERT_EQ(runPage(folder_, "a.img"), gtk::kWizardNext);
  ASSERT_NE(state_.driverPointer().get(), nullptr);
  // 4096 bytes in sectors of 512 make 8.
  EXPECT_EQ(state_.driver()->sectorCount(), 8u);
  EXPECT_EQ(attribute(drive_key::kId), folder_ + "/a.img");
  EXPECT_EQ(attribute(drive_key::kIdPath), folder_ + "|" + folder_ + "/a.img");
  EXPECT_EQ(attribute(drive_key::kDescriptionBin), "a.img " + formatSize(4096) + " File");
  // The recorded options are the row as listed plus an "ok" field, so a changed name or size in
  // the listing changes them too.
  EXPECT_EQ(attribute(drive_key::kOptions), fileRow(folder_ + "/a.img", 4096) + "|ok=|");
  // The fallback 9 shows that the 0 was stored and is not merely what a missing attribute reads
  // as.
  EXPECT_EQ(state_.driver()->attributes().getByte(drive_key::kUsesPartitionTables, 9), 0);
  EXPECT_EQ(state_.driver()->attributes().getByte(drive_key::kIsFloppy, 9), 0);

  struct Case {
    const char* name;
    const char* pick;
    size_t grow;  // bytes the image grows by before it is picked
    const char* listedName;  // the name the listing gives it, when not its own
    // Whether the scan record and the driver object survive the visit.
    bool scanStays;
  };
  const Case cases[] = {
      {"the same source again", "a.img", 0, nullptr, true},
      {"the same name and size, described otherwise", "a.img", 0, "renamed", false},
      {"the same name, another size", "a.img", 512, nullptr, false},
      {"another source", "b.img", 0, nullptr, false},
  };
  // The path chosen last, which the next visit has to preselect.
  std::string current = folder_ + "|" + folder_ + "/a.img";
  for (const Case& c : cases) {
    // For the third case a.img goes from 4096 to 4608 bytes, one sector more, while its path stays
    // the same.
    if (c.grow) writeImage(folder_ + "/" + c.pick, imageSize(c.pick) + c.grow);
    refreshFolder();
    // Must come after refreshFolder, which would overwrite the row; index 0 is a.img there.
    if (c.listedName) {
      lister_.children[folder_][0] = DescriptionBuilder()
                                         .add("type", "file")
                                         .add("id", folder_ + "/a.img")
                                         .add("name", c.listedName)
                                         .add("size", std::to_string(imageSize("a.img")))
                                         .text();
    }
    // Pretends a scan exists. It is set on each round because a change of source clears it.
    state_.setRecordInitialised(true);
    // The addresses are kept for comparison and not followed, since the page may replace both
    // objects.
    const Driver* before = state_.driverPointer().get();
    const dt::Reader* readerBefore = state_.driver()->reader().get();
    EXPECT_EQ(runPage(current, c.pick), gtk::kWizardNext) << c.name;
    EXPECT_EQ(state_.recordInitialised(), c.scanStays) << c.name;
    // The same source keeps the driver a tree shares, reading through the new reader.
    EXPECT_EQ(state_.driverPointer().get() == before, c.scanStays) << c.name;
    EXPECT_NE(state_.driver()->reader().get(), readerBefore) << c.name;
    current = folder_ + "|" + folder_ + "/" + c.pick;
  }
}

}  // namespace

namespace {

// A source that cannot be opened says why and the page stays on it.
TEST_F(DrivesPage, ASourceThatCannotBeOpenedSaysWhyAndThePageStays) {
  // The row is listed but the file is never created, so the failure comes from opening it and not
  // from the tree.
  const std::string gone = folder_ + "/gone.img";
  lister_.children[folder_].push_back(fileRow(gone, 4096));
  DrivesPageRun run(state_, descriptions_, lister_);
  GuiDriver driver;
  driver.step("pick the missing image", [&] {
    if (!findWindow("Select Source")) return false;
    run.page.selector().selectPath(folder_ + "|" + gone);
    // The step ends once the row is really selected, so that Next acts on the missing image.
    return run.page.selector().getSelectedPath() == folder_ + "|" + gone;
  });
  driver.step("next", [&] { return driver.clickIn("Select Source", gtk::kStockNext); });
  driver.step("the reason", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_NE(text.find("Cannot initialize"), std::string::npos) << text;
    EXPECT_NE(text.find("gone.img"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("still on the page, same row", [&] {
    // Waits for the error box to close before looking at the page again.
    if (findWindow("Error") || !findWindow("Select Source")) return false;
    EXPECT_EQ(run.page.selector().getSelectedPath(), folder_ + "|" + gone);
    return driver.closeWindow(run.wizard.getWindow());
  });
  int response = 0;
  driver.run([&] { response = run.page.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
  // A failed open must leave the state without a driver.
  EXPECT_EQ(state_.driverPointer().get(), nullptr);
}

}  // namespace

namespace {

// Chooses the source on one page, then tries destinations that overlap it on another. No must
// leave the destination unset and the page open; Yes must record it.
TEST_F(DrivesPage, ACloneDestinationOnTheSourceIsAskedForAndTheChoiceRecorded) {
  // The source: a file whose name holds a "|", picked on the clone's source page.
  const std::string pipeFile = folder_ + "/" + kPipeName;
  writeImage(pipeFile, 4096);
  lister_.children[folder_].push_back(fileRow(pipeFile, 4096));
  // The id is encoded before it joins the path, because a raw "|" in the file name would read as a
  // further level of the tree.
  const std::string pipePath = folder_ + "|" + encodeDescriptionValue(pipeFile);
  {
    // The block ends this page and its wizard before the destination page is built; the driver it
    // installed lives on in state_.
    DrivesPageRun run(state_, descriptions_, lister_, gtk::WizardPageDrives::kCloneSource, false);
    GuiDriver driver;
    driver.step("pick the file", [&] {
      if (!findWindow("Select Source")) return false;
      run.page.selector().selectPath(pipePath);
      EXPECT_EQ(run.page.selector().getSelectedPath(), pipePath) << "the \"|\" of the name does not split the path";
      return driver.clickIn("Select Source", gtk::kStockNext);
    });
    int response = 0;
    driver.run([&] { response = run.page.run(); });
    ASSERT_EQ(response, gtk::kWizardNext);
    // The id keeps the plain file name while the path keeps the encoded one, so the two are not
    // interchangeable.
    EXPECT_EQ(attribute(drive_key::kId), pipeFile);
    EXPECT_EQ(attribute(drive_key::kIdPath), pipePath);
  }

  // The destination page: lying on the source is asked for, and No keeps the page.
  // The source is the file above, then made to look like a partition or a disk.
  lister_.children[""].push_back(DescriptionBuilder().add("type", "drive").add("id", "/dev/qz").add("size", "1048576").text());
  // The disk and its partition exist in the table alone: 1048576 bytes, with a partition of half
  // that size below.
  lister_.children["/dev/qz"] = {
      DescriptionBuilder().add("type", "partition").add("id", "/dev/qz1").add("size", "524288").text()};
  descriptions_.items() = lister_.children[""];
  struct Case {
    const char* name;
    std::string sourceId, sourceIdPath, destinationPath;
  };
  // Overlap is tested on equal paths and in both directions of the tree. With the source at
  // "/dev/qz|/dev/qz1", the destination "/dev/qz" is its parent; with the source at "/dev/qz", the
  // destination "/dev/qz|/dev/qz1" is its child.
  const Case cases[] = {
      {"the source itself", pipeFile, pipePath, pipePath},
      {"the disk holding the source partition", "/dev/qz1", "/dev/qz|/dev/qz1", "/dev/qz"},
      {"a partition of the source disk", "/dev/qz", "/dev/qz", "/dev/qz|/dev/qz1"},
  };
  DrivesPageRun run(state_, descriptions_, lister_, gtk::WizardPageDrives::kCloneDestination, true);
  GuiDriver driver;
  for (const Case& c : cases) {
    // The steps run after this loop has ended. Capturing c by reference works because it refers to
    // an element of cases, which lives until the test returns.
    driver.step(std::string("pick ") + c.name, [&] {
      // The question of the case before must be gone, or this step would act on the page behind
      // it.
      if (!findWindow("Select Destination") || findWindow("Question")) return false;
      // Still empty after each No, so a refused destination leaves no trace.
      EXPECT_TRUE(run.destination.description().empty()) << c.name;
      AttributeList& source = state_.driver()->attributes();
      // The attributes are changed just before Next, as the page compares against whatever the
      // installed driver says at that moment.
      source.set(drive_key::kId, c.sourceId);
      source.set(drive_key::kIdPath, c.sourceIdPath);
      run.page.selector().selectPath(c.destinationPath);
      EXPECT_EQ(run.page.selector().getSelectedPath(), c.destinationPath) << c.name;
      return driver.clickIn("Select Destination", gtk::kStockNext);
    });
    driver.step(std::string("the warning for ") + c.name, [&] {
      GtkWindow* box = findWindow("Question");
      if (!box) return false;
      EXPECT_NE(guitest::messageText(box).find("write data to the source media"), std::string::npos) << c.name;
      return driver.clickIn("Question", GTK_STOCK_NO);
    });
  }
  // Confirmed, even the very file being read may take the clone (the clone page
  // refuses areas that overlap there).
  driver.step("pick the source itself again", [&] {
    if (!findWindow("Select Destination") || findWindow("Question")) return false;
    AttributeList& source = state_.driver()->attributes();
    // The last case left the source looking like "/dev/qz", so the real file is put back before
    // the same path is chosen as destination.
    source.set(drive_key::kId, pipeFile);
    source.set(drive_key::kIdPath, pipePath);
    run.page.selector().selectPath(pipePath);
    return driver.clickIn("Select Destination", gtk::kStockNext);
  });
  driver.step("Yes to the warning", [&] { return findWindow("Question") && driver.clickIn("Question", GTK_STOCK_YES); });
  int first = 0;
  // One run plays all eight steps: two for each of the three cases, then the final pick and the
  // Yes.
  driver.run([&] { first = run.page.run(); });
  EXPECT_EQ(first, gtk::kWizardNext);
  EXPECT_EQ(run.destination.description(), fileRow(pipeFile, 4096) + "|ok=|");

  const std::string other = folder_ + "|" + folder_ + "/b.img";
  // The same page runs a second time. No warning step is queued, since b.img lies beside the
  // source and not on it.
  driver.step("pick another file", [&] {
    if (!findWindow("Select Destination") || findWindow("Question")) return false;
    run.page.selector().selectPath(other);
    return driver.clickIn("Select Destination", gtk::kStockNext);
  });
  int response = 0;
  driver.run([&] { response = run.page.run(); });
  EXPECT_EQ(response, gtk::kWizardNext);
  EXPECT_EQ(run.destination.description(), fileRow(folder_ + "/b.img", 8192) + "|ok=|");
  EXPECT_EQ(run.destination.label(), "b.img " + formatSize(8192) + " File");
  EXPECT_EQ(run.destination.treePath(), other);
  // The destination is opened for a test before it is accepted; the unchanged 8192 bytes show that
  // it was not cut.
  EXPECT_EQ(imageSize("b.img"), 8192u) << "the test open writes nothing";
}

// The start row is either the recorded destination, even when that is the source, or else the
// first row that does not lie on the source.
TEST_F(DrivesPage, TheDestinationPageStartsOnTheLastDestinationOrTheFirstRowOffTheSource) {
  const std::string a = folder_ + "/a.img", b = folder_ + "/b.img";
  // A software drive first: it can only be read, so the page leaves it out.
  descriptions_.items() = {"type=raid0|id=R1|custom=|size=2048|components=a,b|blockSize=512", fileRow(a, 4096),
                           fileRow(b, 8192)};
  // Opens a.img directly, without a source page, to install it as the driver being read.
  std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(a).c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  // release() hands the reader to the counted pointer, so it has one owner throughout.
  CountedPointer<Driver> source(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
  // Without the id the page could not tell that the first file row is the source.
  source->attributes().set(drive_key::kId, a);
  state_.setDriver(source);

  DrivesPageRun run(state_, descriptions_, lister_, gtk::WizardPageDrives::kCloneDestination, true);
  // With nothing recorded, a.img is skipped as the source and b.img is expected. With a.img
  // recorded, it is chosen all the same. The paths have one part because these rows stand at the
  // top.
  const struct {
    const char* name;
    std::string recorded, expected;
  } cases[] = {{"no destination yet", "", b}, {"the last destination", a, a}};
  for (const auto& c : cases) {
    run.destination.set("", "", c.recorded);
    GuiDriver driver;
    driver.step(c.name, [&] {
      if (!findWindow("Select Destination")) return false;
      EXPECT_EQ(run.page.selector().getSelectedPath(), c.expected) << c.name;
      // Three descriptions go in and two rows come out.
      EXPECT_EQ(guitest::modelRows(run.page.selector().view()).size(), 2u) << "no software drive";
      return driver.closeWindow(run.wizard.getWindow());
    });
    int response = 0;
    driver.run([&] { response = run.page.run(); });
    EXPECT_EQ(response, gtk::kWizardClosed) << c.name;
  }
}

// The tree row whose description has that id, searched through the listed rows.
bool findRow(GtkTreeModel* model, GtkTreeIter* parent, const std::string& id, GtkTreeIter* found) {
  // A depth-first search: a row is compared first, then its children, then its next sibling. A
  // null parent starts at the top rows. Rows not yet loaded into the model are not found, and the
  // tests use that to see what has been listed.
  GtkTreeIter row;
  for (gboolean valid = gtk_tree_model_iter_children(model, &row, parent); valid;
       valid = gtk_tree_model_iter_next(model, &row)) {
    gchar* description = nullptr;
    gtk_tree_model_get(model, &row, DriveSelector::kDescriptionColumn, &description, -1);
    std::string rowId;
    // A row may have no description, so that is checked before it is parsed.
    const bool match = description && getDescriptionValue(description, "id", rowId) && rowId == id;
    // The model returned a copy; rowId holds its own text, so freeing here is fine on both paths.
    g_free(description);
    if (match) {
      *found = row;
      return true;
    }
    if (findRow(model, &row, id, found)) return true;
  }
  return false;
}

// On the first start the user's home folder is open, down to its files, while
// the first source stays preselected; Next follows the selection, so it is
// never offered with nothing selected, and coming back keeps the source chosen.
TEST_F(DrivesPage, TheHomeFolderIsOpenAndNextFollowsTheSelection) {
  const std::string home = g_get_home_dir();
  // The walk below starts behind a leading "/", so a relative home folder would give wrong
  // parents.
  ASSERT_EQ(home.front(), '/');
  const std::string homeImage = home + "/disk.img";
  // Folder rows from "/" down to the home folder, which holds an image.
  lister_.children[""].insert(lister_.children[""].begin(), fileRow(folder_ + "/a.img", 4096));
  lister_.children[""].push_back(DescriptionBuilder().add("type", "directory").add("id", "/").add("name", "/").text());
  std::string parent = "/";
  size_t start = 1;
  // For "/home/user": start 1 finds the slash at 5 and lists "/home" under "/"; start 6 finds
  // none, min turns npos into the length 10, and "/home/user" goes under "/home"; start 11 ends
  // the loop. parent is then the home folder itself.
  while (start < home.size()) {
    const size_t end = std::min(home.find('/', start), home.size());
    const std::string folder = home.substr(0, end);
    lister_.children[parent] = {DescriptionBuilder().add("type", "directory").add("id", folder).add("name", folder).text()};
    parent = folder;
    start = end + 1;
  }
  // Listed but never created, which is enough because the test looks at the row and does not open
  // it.
  lister_.children[home] = {fileRow(homeImage, 4096)};

  // The first visit starts without a source; the second finds the driver the first one installed
  // and must preselect the same row.
  for (int visit = 0; visit < 2; ++visit) {
    DrivesPageRun run(state_, descriptions_, lister_);
    GuiDriver driver;
    driver.step("the source page", [&] {
      if (!findWindow("Select Source")) return false;
      GtkTreeView* view = run.page.selector().view();
      GtkTreeModel* model = gtk_tree_view_get_model(view);
      GtkTreeIter row;
      EXPECT_TRUE(findRow(model, nullptr, homeImage, &row)) << "the home folder's files are listed";
      if (findRow(model, nullptr, home, &row)) {
        // The path belongs to the caller and is freed after use.
        GtkTreePath* path = gtk_tree_model_get_path(model, &row);
        EXPECT_TRUE(gtk_tree_view_row_expanded(view, path));
        gtk_tree_path_free(path);
      } else {
        ADD_FAILURE() << "no row for " << home;
      }
      // The path has no folder part because the test put a second row for a.img at the top of the
      // tree.
      EXPECT_EQ(run.page.selector().getSelectedPath(), folder_ + "/a.img") << "the preselection stays";
      GtkWidget* next = guitest::findByStock(GTK_WIDGET(run.wizard.getWindow()), gtk::kStockNext);
      EXPECT_TRUE(guitest::isSensitive(next));
      gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view));
      EXPECT_FALSE(guitest::isSensitive(next)) << "nothing is selected";
      // Selected again so that the next step finds a button it can press.
      run.page.selector().selectPath(folder_ + "/a.img");
      EXPECT_TRUE(guitest::isSensitive(next));
      return true;
    });
    driver.step("next", [&] { return driver.clickIn("Select Source", gtk::kStockNext); });
    int response = 0;
    driver.run([&] { response = run.page.run(); });
    EXPECT_EQ(response, gtk::kWizardNext) << "visit " << visit;
  }
}

}  // namespace
