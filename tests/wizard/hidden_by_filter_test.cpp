// Files the filter hides are said: in a line above the browser's panes, and in
// Recover's confirmation for the tagged folders, since they are not copied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_frame.h"
#include "browser_fixture.h"
#include "browser_panes.h"
#include "foundation/config.h"
#include "main_window_road.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "tree/tree_map.h"
#include "wizard/browser_commands.h"
#include "wizard/tree_interface.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr const char* kLine = "hidden by the filter (Tools > Filter Files by Status)";

// Cuts the FAT chain of each file after its first cluster (in every FAT), so a
// live file claims more than its chain holds: "Invalid FAT", which the default
// filter of a FAT tree hides.
bool cutChains(const std::string& image, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const std::string script =
        "c=$(mshowfat -i " + shellQuote(image) + " " + shellQuote(file) +
        " | sed -n 's/.*<\\([0-9]*\\).*/\\1/p')\n[ -n \"$c\" ] || exit 1\n"
        "python3 - " + shellQuote(image) + " \"$c\" <<'EOF'\n"
        "import struct, sys\n"
        "with open(sys.argv[1], 'r+b') as f:\n"
        "    boot = f.read(512)\n"
        "    sector, = struct.unpack_from('<H', boot, 11)\n"
        "    reserved, = struct.unpack_from('<H', boot, 14)\n"
        "    fatSectors, = struct.unpack_from('<H', boot, 22)\n"
        "    for fat in range(boot[16]):\n"
        "        f.seek((reserved + fat * fatSectors) * sector + 2 * int(sys.argv[2]))\n"
        "        f.write(b'\\xff\\xff')\n"
        "EOF\n";
    if (commandStatus(script) != 0) return false;
  }
  return true;
}

// The text of the browser's line about hidden files while it is on screen, and
// whether it had to be cut short to fit.
struct Line {
  std::string text;
  bool ellipsized = false;
};

Line shownLine(MainFrame& frame) {
  for (GtkWidget* widget : guitest::allWidgets(frame.contentFrame())) {
    if (!GTK_IS_LABEL(widget) || !gtk_widget_is_drawable(widget)) continue;
    const std::string text = guitest::textOf(widget);
    if (text.find(kLine) == std::string::npos) continue;
    return Line{text, pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget))) != FALSE};
  }
  return Line{};
}

std::string allTexts(GtkWindow* window) {
  std::string joined;
  for (const std::string& text : guitest::textsBelow(GTK_WIDGET(window))) joined += text + "\n";
  return joined;
}

TEST(HiddenByFilter, TheBrowserAndRecoverSayHowManyFilesTheFilterHides) {
  const std::string cut(1500, 'c');
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"CUT.BIN", cut}, {"DIR/B.TXT", "bee\n"}, {"DIR/CUT2.BIN", cut}},
                       [](const std::string& image) { return cutChains(image, {"::/CUT.BIN", "::/DIR/CUT2.BIN"}); });
  ASSERT_TRUE(volume.ok());
  // fsck.fat sees both chains shorter than their files.
  const std::string check = commandOutput("fsck.fat -n " + shellQuote(volume.image()) + " 2>&1");
  for (const char* file : {"/CUT.BIN\n", "/DIR/CUT2.BIN\n"}) {
    EXPECT_NE(check.find(std::string(file) + "  File size is 1500 bytes, cluster chain length is 512 bytes."),
              std::string::npos)
        << check;
  }

  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;
  ASSERT_TRUE(main_window_road::runWizard(frame, volume.image(), "FAT16"));
  auto* browser = dynamic_cast<TreeInterface*>(frame.view());
  ASSERT_NE(browser, nullptr);
  settle();
  // The whole line fits the main window at its size at start.
  const Line line = shownLine(frame);
  EXPECT_EQ(line.text, std::string("2 files ") + kLine);
  EXPECT_FALSE(line.ellipsized);

  GuiDriver picture;
  picture.step("the line above the panes", [] { return true; });
  picture.runSteps();

  main_window_road::tagEverything(frame);
  GuiDriver driver;
  driver.step("the destination folder", [&] {
    GtkWindow* window = findWindow("Select Destination Folder");
    GtkWidget* entry = window ? guitest::findField(GTK_WIDGET(window), "_Name:") : nullptr;
    return entry && driver.replaceText(entry, volume.folder().file("out"));
  });
  driver.step("accept", [&] { return driver.clickIn("Select Destination Folder", GTK_STOCK_SAVE); });
  driver.step("the confirmation", [&] {
    GtkWindow* box = findWindow("Recover");
    if (!box) return false;
    const std::string text = allTexts(box);
    // The volume's label counts as a file of the root.
    EXPECT_NE(text.find("Selected: 10 - 3 file(s) 1 folder(s)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n2 files under the tagged folders are hidden by the filter and will not be recovered."),
              std::string::npos)
        << text;
    return driver.clickIn("Recover", GTK_STOCK_CANCEL);
  });
  driver.run([&] { frame.invoke(CommandId::kRecover); });

  // A filter that hides no file: no line.
  *browser->filterFlagsRef() = tree::kFilterHideEmptyFolders;
  browser->applyFilter();
  settle();
  EXPECT_EQ(shownLine(frame).text, "");
}

}  // namespace
