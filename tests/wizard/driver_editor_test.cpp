// The Driver Editor and its Select Component dialog, driven like a user: the fields
// of each kind of software driver kept through an edit, ids that hold the
// description's separators, the id proposed for a new driver and the ids refused,
// and a RAID 5 set defined over three member images, then scanned and recovered
// in the program's main window.
#include "wizard/driver_editor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/driver_fields.h"
#include "devices/component_ids.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "devices/drives_vfs.h"
#include "devices/opener.h"
#include "foundation/description_value.h"
#include "main_window_road.h"
#include "recovery_images.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/log_capture.h"
#include "support/raid5_members.h"
#include "support/temp_dir.h"
#include "table_lister.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr const char* kEditor = "Driver Editor";
constexpr const char* kSelect = "Select Component";

GtkWidget* editorField(const char* caption) {
  GtkWindow* window = findWindow(kEditor);
  return window ? guitest::findField(GTK_WIDGET(window), caption) : nullptr;
}

std::string entryText(const char* caption) {
  GtkWidget* entry = editorField(caption);
  return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "<no field>";
}

GtkComboBox* typeList() { return GTK_COMBO_BOX(editorField("_Type:")); }

std::string chosenType() {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(typeList()));
  const std::string result = text ? text : "";
  g_free(text);
  return result;
}

bool shown(const char* caption) {
  GtkWidget* field = editorField(caption);
  return field && gtk_widget_get_mapped(field);
}

GtkTreeView* selectorView() {
  GtkWindow* window = findWindow(kSelect);
  return window ? GTK_TREE_VIEW(guitest::findByType(GTK_WIDGET(window), GTK_TYPE_TREE_VIEW)) : nullptr;
}

bool selectOk() {
  GtkWindow* window = findWindow(kSelect);
  GtkWidget* ok = window ? guitest::findByStock(GTK_WIDGET(window), GTK_STOCK_OK) : nullptr;
  return ok && guitest::isSensitive(ok);
}

void writeFile(const std::string& path, size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// A description as the editor writes it: every key, every value encoded, the
// component ids encoded one by one.
std::string editorDescription(const std::string& id, const std::string& type, const std::vector<std::string>& ids,
                              uint64_t offset, uint64_t rangeSize, uint64_t blockSize, uint64_t size) {
  std::string components;
  for (const std::string& component : ids) components = appendComponentId(components, component);
  return "id=" + encodeDescriptionValue(id) + "|type=" + type + "|components=" + encodeDescriptionValue(components) +
         "|rangeOffset=" + std::to_string(offset) + "|rangeSize=" + std::to_string(rangeSize) +
         "|blockSize=" + std::to_string(blockSize) + "|size=" + std::to_string(size) + "|custom=";
}

class DriverEditorTest : public ::testing::Test {
 protected:
  DriverEditorTest() {
    for (const char* name : {"a,1.img", "b|2.img", "c%2C3.img"}) {
      members_.push_back(dir_.file(name));
      writeFile(members_.back(), kMemberSize, name[0]);
    }
  }

  static constexpr uint64_t kMemberSize = 65536;
  LogCapture log_;
  TempDir dir_;
  std::vector<std::string> members_;
  TableLister lister_;
  DescriptionList list_;
};

// Opening the editor on a driver and pressing OK gives the same description back,
// for each kind, with the rows of that kind shown and the others hidden; ids and
// paths holding "|", "%" and "," come back whole, and an offset beyond 10^12
// bytes stays what it was.
TEST_F(DriverEditorTest, OkWithoutChangesKeepsEachKindOfDriver) {
  const std::string big = dir_.file("big%7C.img");
  ASSERT_EQ(commandStatus("truncate -s 3T " + shellQuote(big)), 0);
  const uint64_t farOffset = 2000000000000ull;
  const struct {
    std::string description;
    const char* typeText;
    bool range;
    bool striped;
  } cases[] = {
      {editorDescription("range|1", "range", {big}, farOffset, 4096, 16384, 4096), "Range Driver", true, false},
      {editorDescription("100%", "jbod", members_, 0, 1000000000000ull, 16384, 3 * kMemberSize), "JBOD Driver",
       false, false},
      {editorDescription("a,b", "raid0", members_, 0, 0, 8192, 3 * kMemberSize), "RAID0 Driver", false, true},
      {editorDescription("r5|%,", "raid5", members_, 0, 1000000000000ull, 16384, 2 * kMemberSize), "RAID5 Driver",
       false, true},
  };
  for (const auto& c : cases) list_.items().push_back(c.description);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const DriverFields fields = parseDriverDescription(c.description);
    GuiDriver driver;
    driver.step("the driver's fields", [&] {
      if (!findWindow(kEditor)) return false;
      EXPECT_EQ(entryText("_ID:"), fields.id);
      EXPECT_EQ(entryText("Component IDs:"), fields.components);
      EXPECT_EQ(chosenType(), c.typeText);
      EXPECT_EQ(shown("Offset:"), c.range);
      EXPECT_EQ(shown("Size:"), c.range);
      EXPECT_EQ(shown("Block Size:"), c.striped);
      return driver.clickIn(kEditor, GTK_STOCK_OK);
    });
    std::string result;
    driver.run([&] { result = editDriver(&list_, &lister_, c.description, nullptr); });
    EXPECT_EQ(result, c.description);
  }
}

// A new driver is offered the first free name. An id that is already used, a
// disk's id or no id at all is refused with a box that says why, and so is a
// driver without a type (the opener's box); the editor stays open each time with
// what was typed, and takes the driver once the fields are right.
TEST_F(DriverEditorTest, NewDriverGetsTheFirstFreeIdAndTakenIdsAreRefused) {
  list_.items() = {"type=drive|id=/dev/sdx|size=1000000000",
                   editorDescription("driver1", "jbod", {members_[0]}, 0, 0, 16384, kMemberSize),
                   editorDescription("driver3", "jbod", {members_[1]}, 0, 0, 16384, kMemberSize)};
  const struct {
    std::string id;
    int type;
    std::string box;
  } refused[] = {
      {"driver3", 1, "The ID \"driver3\" is already used"},
      {"/dev/sdx", 1, "The ID \"/dev/sdx\" is the ID of a disk"},
      {"  ", 1, "The driver needs an ID"},
      {"driver2", -1, "Cannot initialize driver2\n(invalid type \"\")"},
  };
  GuiDriver driver;
  driver.step("the proposed id", [&] {
    if (!findWindow(kEditor)) return false;
    EXPECT_EQ(entryText("_ID:"), "driver2");
    EXPECT_EQ(chosenType(), "");
    EXPECT_FALSE(shown("Offset:"));
    EXPECT_FALSE(shown("Block Size:"));
    return driver.typeText(editorField("Component IDs:"), encodeComponentId(members_[2]));
  });
  for (const auto& c : refused) {
    driver.step("type " + c.id, [&] {
      driver.act([&] { gtk_combo_box_set_active(typeList(), c.type); });
      return driver.replaceText(editorField("_ID:"), c.id);
    });
    driver.step("OK", [&] { return driver.clickIn(kEditor, GTK_STOCK_OK); });
    driver.step("why " + c.id + " is refused", [&] {
      GtkWindow* box = findWindow("Error");
      if (!box) return false;
      EXPECT_NE(guitest::messageText(box).find(c.box), std::string::npos) << guitest::messageText(box);
      return driver.clickIn("Error", GTK_STOCK_CLOSE);
    });
    driver.step("the editor stays", [&] {
      if (findWindow("Error") || !findWindow(kEditor)) return false;
      EXPECT_EQ(entryText("_ID:"), c.id);
      EXPECT_EQ(entryText("Component IDs:"), encodeComponentId(members_[2]));
      return true;
    });
  }
  driver.step("a JBOD under the free id", [&] {
    driver.act([&] { gtk_combo_box_set_active(typeList(), 1); });
    return driver.replaceText(editorField("_ID:"), "driver2");
  });
  driver.step("OK", [&] { return driver.clickIn(kEditor, GTK_STOCK_OK); });
  std::string result;
  driver.run([&] { result = editDriver(&list_, &lister_, "", nullptr); });
  EXPECT_EQ(result, editorDescription("driver2", "jbod", {members_[2]}, 0, 1000000000000ull, 16384, kMemberSize));
  EXPECT_EQ(findWindow(kEditor), nullptr);
}

// Select Component offers OK only on a row that can be a component, shows a row's
// information without closing, and takes a row on a double click; the chosen
// rows' ids (a software driver's id holding "|", "," and "%", and an image file)
// are appended to the Component IDs field one by one, and the driver opens over
// exactly those two.
TEST_F(DriverEditorTest, SelectComponentAppendsTheChosenIdsWhole) {
  const std::string inner = "in|ner,set%";
  list_.items() = {editorDescription(inner, "jbod", {members_[0]}, 0, 0, 16384, kMemberSize),
                   DescriptionBuilder().add("type", "directory").add("id", dir_.path()).add("name", dir_.path()).text()};
  lister_.children[dir_.path()] = {
      DescriptionBuilder().add("type", "file").add("id", members_[1]).add("name", "b|2.img").add("size", "65536").text()};
  GuiDriver driver;
  driver.step("add a component", [&] { return driver.clickIn(kEditor, "_Add Component"); });
  driver.step("nothing chosen yet", [&] {
    if (!selectorView()) return false;
    EXPECT_FALSE(selectOk());
    EXPECT_NE(guitest::findByLabel(GTK_WIDGET(findWindow(kSelect)), "_Information"), nullptr);
    EXPECT_EQ(guitest::modelRows(selectorView()).size(), 2u) << "the list as it stands, software drivers too";
    GtkTreePath* folder = gtk_tree_path_new_from_indices(1, -1);
    gtk_tree_view_set_cursor(selectorView(), folder, nullptr, FALSE);
    gtk_tree_path_free(folder);
    return true;
  });
  driver.step("a folder is no component", [&] {
    EXPECT_FALSE(selectOk());
    GtkTreePath* set = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_set_cursor(selectorView(), set, nullptr, FALSE);
    gtk_tree_path_free(set);
    return selectOk() && driver.clickIn(kSelect, "_Information");
  });
  driver.step("the set's information", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find("ID: " + inner), std::string::npos) << guitest::messageText(box);
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.step("take the set", [&] { return !findWindow("Information") && driver.clickIn(kSelect, GTK_STOCK_OK); });
  driver.step("the set's id", [&] {
    if (findWindow(kSelect)) return false;
    EXPECT_EQ(entryText("Component IDs:"), encodeComponentId(inner));
    return driver.clickIn(kEditor, "_Add Component");
  });
  driver.step("the image file, double-clicked", [&] {
    if (!selectorView()) return false;
    EXPECT_TRUE(main_window_road::selectSourceFile(selectorView(), members_[1]));
    GtkTreePath* file = gtk_tree_path_new_from_indices(1, 0, -1);
    driver.act([file] {
      gtk_tree_view_row_activated(selectorView(), file, gtk_tree_view_get_column(selectorView(), 0));
      gtk_tree_path_free(file);
    });
    return true;
  });
  driver.step("both ids", [&] {
    if (findWindow(kSelect)) return false;
    EXPECT_EQ(entryText("Component IDs:"), encodeComponentId(inner) + ", " + encodeComponentId(members_[1]));
    return driver.clickIn(kEditor, "_Add Component");
  });
  driver.step("cancel adds nothing", [&] { return driver.clickIn(kSelect, GTK_STOCK_CANCEL); });
  driver.step("a JBOD", [&] {
    if (findWindow(kSelect)) return false;
    EXPECT_EQ(entryText("Component IDs:"), encodeComponentId(inner) + ", " + encodeComponentId(members_[1]));
    driver.act([&] { gtk_combo_box_set_active(typeList(), 1); });
    return true;
  });
  driver.step("OK", [&] { return driver.clickIn(kEditor, GTK_STOCK_OK); });
  std::string result;
  driver.run([&] { result = editDriver(&list_, &lister_, "", nullptr); });

  EXPECT_EQ(splitComponentIds(parseDriverDescription(result).components),
            (std::vector<std::string>{inner, members_[1]}));
  list_.items().push_back(result);
  std::unique_ptr<dt::Reader> reader = openReader(&list_, result.c_str(), nullptr, 0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->size(), 2 * kMemberSize);
}

// Editing a driver so that it names itself is refused: kept, it could never be
// opened again.
TEST_F(DriverEditorTest, ADriverNamingItselfIsRefused) {
  const std::string set = editorDescription("set", "jbod", {members_[0]}, 0, 0, 16384, kMemberSize);
  list_.items() = {set};
  GuiDriver driver;
  driver.step("name the set itself", [&] {
    return findWindow(kEditor) && driver.replaceText(editorField("Component IDs:"), "set");
  });
  driver.step("OK", [&] { return driver.clickIn(kEditor, GTK_STOCK_OK); });
  driver.step("refused", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find("invalid depth"), std::string::npos) << guitest::messageText(box);
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("cancel", [&] { return !findWindow("Error") && driver.clickIn(kEditor, GTK_STOCK_CANCEL); });
  std::string result = "not run";
  driver.run([&] { result = editDriver(&list_, &lister_, set, nullptr); });
  EXPECT_EQ(result, "");
}

// A FAT volume split into the three members of a RAID 5 set; the set is defined in
// the editor (type, members picked in Select Component, block size typed), put
// into the list, picked as the source in the wizard, scanned and recovered: the
// files equal the originals.
TEST(DriverEditorRaid5, SetDefinedInTheEditorIsScannedAndRecovered) {
  TempDir dir;
  const std::string volume = dir.file("volume.img");
  const std::string originals = dir.file("originals");
  ASSERT_TRUE(recovery_images::writeOriginals(originals));
  ASSERT_TRUE(disk_fixtures::runTools("truncate -s 8M " + shellQuote(volume) + "\nmkfs.vfat -F 16 -s 2 -n RAIDSET " +
                                      shellQuote(volume) + " >/dev/null\ncd " + shellQuote(originals) +
                                      "\nmcopy -s -i " + shellQuote(volume) + " DOCS PICS README.TXT ::/\n"));
  const std::vector<std::string> members = {dir.file("member,0.img"), dir.file("member|1.img"),
                                            dir.file("member%2C2.img")};
  constexpr uint64_t kBlock = 4096;
  ASSERT_TRUE(splitIntoRaid5(volume, members, kBlock));

  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;
  ASSERT_TRUE(frame.drives());
  frame.drives()->list("", &frame.descriptions().items());
  const std::string proposed = proposeDriverId(frame.descriptions());

  GuiDriver driver;
  driver.step("the editor", [&] {
    if (!findWindow(kEditor)) return false;
    EXPECT_EQ(entryText("_ID:"), proposed);
    driver.act([&] { gtk_combo_box_set_active(typeList(), 3); });
    return true;
  });
  for (const std::string& member : members) {
    const std::string n = std::to_string(&member - members.data());
    driver.step("add member " + n, [&] { return shown("Block Size:") && driver.clickIn(kEditor, "_Add Component"); });
    driver.step("pick member " + n, [&] {
      if (!selectorView()) return false;
      EXPECT_TRUE(main_window_road::selectSourceFile(selectorView(), member));
      return selectOk();
    });
    driver.step("Select Component with a member", [&] { return driver.clickIn(kSelect, GTK_STOCK_OK); });
  }
  driver.step("the block size", [&] {
    if (findWindow(kSelect)) return false;
    return driver.replaceText(editorField("Block Size:"), std::to_string(kBlock));
  });
  driver.step("the RAID 5 set filled in", [&] { return driver.clickIn(kEditor, GTK_STOCK_OK); });
  std::string set;
  driver.run([&] { set = editDriver(&frame.descriptions(), frame.drives(), "", frame.window()); });
  ASSERT_EQ(set, editorDescription(proposed, "raid5", members, 0, 1000000000000ull, kBlock, 8 << 20));

  frame.descriptions().items().push_back(set);
  ASSERT_TRUE(main_window_road::runWizard(frame, proposed, "FAT16"));
  main_window_road::tagEverything(frame);
  const std::string out = dir.file("recovered");
  const std::string summary = main_window_road::recoverTo(frame, out);
  EXPECT_NE(summary.find("You have recovered"), std::string::npos) << summary;
  const std::vector<std::string> files = recovery_images::originalFiles(originals);
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    EXPECT_EQ(md5sumOf(out + "/" + file), md5sumOf(originals + "/" + file)) << file;
  }
}

}  // namespace
