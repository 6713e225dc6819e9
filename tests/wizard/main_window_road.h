#pragma once
// The user's road through the program's main window, as steps of a GuiDriver:
// the wizard over an image file down to the tree of a file system, and tagging
// in the browser it leaves behind.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "app/main_frame.h"
#include "app/scan_session.h"
#include "app/stock_items.h"
#include "foundation/config.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "wizard/browser_commands.h"

namespace main_window_road {

// The configuration the program runs with, as far as the main window needs it.
struct ProgramConfiguration : Config {
  ProgramConfiguration() { set("Program Name", "Quarvik", false); }
};

// The program's main window with the wizard's commands installed, as at start-up.
struct ProgramWindow {
  ProgramWindow() { installWizardCommands(frame); }
  ProgramConfiguration configuration;
  MainFrame frame{configuration};
};

inline std::string idOfRow(GtkTreeModel* model, GtkTreeIter* row) {
  gchar* description = nullptr;
  gtk_tree_model_get(model, row, 2, &description, -1);
  std::string id;
  if (description) getDescriptionValue(description, "id", id);
  g_free(description);
  return id;
}

// Opens the drive selector's rows down to the file, as a user would, and
// selects it. Mount points nest, so the deepest row holding the path is taken.
inline bool selectSourceFile(GtkTreeView* view, const std::string& path) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter level;
  bool has = gtk_tree_model_get_iter_first(model, &level);
  for (int depth = 0; has && depth < 64; ++depth) {
    GtkTreeIter best;
    size_t bestLength = 0;
    bool found = false;
    for (GtkTreeIter row = level;; ) {
      const std::string id = idOfRow(model, &row);
      if (id == path) {
        GtkTreePath* rowPath = gtk_tree_model_get_path(model, &row);
        gtk_tree_view_set_cursor(view, rowPath, nullptr, FALSE);
        gtk_tree_path_free(rowPath);
        return true;
      }
      const bool holds = !id.empty() && (id == "/" || path.compare(0, id.size() + 1, id + "/") == 0);
      if (holds && id.size() >= bestLength) {
        best = row;
        bestLength = id.size();
        found = true;
      }
      if (!gtk_tree_model_iter_next(model, &row)) break;
    }
    if (!found) return false;
    GtkTreePath* rowPath = gtk_tree_model_get_path(model, &best);
    gtk_tree_view_expand_row(view, rowPath, FALSE);
    gtk_tree_path_free(rowPath);
    has = gtk_tree_model_iter_children(model, &level, &best);
  }
  return false;
}

// Wizard: the image as source, a deep scan, the file system whose row holds
// `fileSystem` in its second column. True when the tree was built. Titles and
// labels are looked for as the program's language writes them.
inline bool runWizard(MainFrame& frame, const std::string& image, const std::string& fileSystem) {
  using guitest::findWindow;
  const std::string sourceTitle = _("Select Source");
  const std::string scanTitle = _("Scan");
  const std::string scanTypeTitle = _("Select Scan Type");
  const std::string partitionTitle = _("Select Partition");
  const std::string question = _("Question");
  guitest::GuiDriver driver;
  driver.step("the source page", [&] {
    GtkWindow* window = findWindow(sourceTitle);
    if (!window) return false;
    auto* view = GTK_TREE_VIEW(guitest::findByType(GTK_WIDGET(window), GTK_TYPE_TREE_VIEW));
    EXPECT_TRUE(selectSourceFile(view, image)) << image;
    return true;
  });
  driver.step("next", [&] { return driver.clickIn(sourceTitle, gtk::kStockNext); });
  driver.step("scan", [&] { return driver.clickIn(scanTitle, gtk::kStockNext); });
  // The scan type is asked only when a volume's parameters offer a quick scan.
  driver.step("deep scan", [&] {
    if (findWindow(scanTypeTitle)) return driver.clickIn(scanTypeTitle, _("_Deep Scan"));
    return findWindow(question) != nullptr;
  });
  driver.step("do not save the scan", [&] { return driver.clickIn(question, GTK_STOCK_NO); });
  driver.step("the file system", [&] {
    GtkWindow* window = findWindow(partitionTitle);
    if (!window) return false;
    auto* view = GTK_TREE_VIEW(guitest::findByType(GTK_WIDGET(window), GTK_TYPE_TREE_VIEW));
    const auto rows = guitest::modelRows(view);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].size() > 1 && rows[i][1].find(fileSystem) != std::string::npos) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(int(i), -1);
        gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
        gtk_tree_path_free(path);
        return true;
      }
    }
    ADD_FAILURE() << "no row for " << fileSystem << " among " << rows.size();
    return true;
  });
  driver.step("next", [&] { return driver.clickIn(partitionTitle, gtk::kStockNext); });
  driver.step("the tip", [&] { return driver.clickIn(_("Information"), GTK_STOCK_CLOSE); });
  driver.run([&] { frame.invoke(CommandId::kWizard); });
  return frame.session().hasTree();
}

// The browser's folder tree (pane 0) or file list (pane 1) in the main window.
inline GtkTreeView* browserPane(MainFrame& frame, int pane) {
  GtkWidget* view = frame.contentFrame() ? guitest::findByType(frame.contentFrame(), GTK_TYPE_TREE_VIEW, pane) : nullptr;
  return view ? GTK_TREE_VIEW(view) : nullptr;
}

// Selects the top folder of the browser's folder tree and presses space: the
// whole tree is tagged.
inline void tagEverything(MainFrame& frame) {
  guitest::GuiDriver driver;
  driver.step("tag the root", [&] {
    GtkTreeView* folders = browserPane(frame, 0);
    if (!folders) return false;
    GtkTreePath* top = gtk_tree_path_new_first();
    gtk_tree_view_set_cursor(folders, top, nullptr, FALSE);
    gtk_tree_path_free(top);
    gtk_widget_grab_focus(GTK_WIDGET(folders));
    return driver.pressKey(frame.window(), GDK_space);
  });
  driver.runSteps();
}

// Recover into `folder`; answers the confirmation and the summary. Returns the
// summary's text.
inline std::string recoverTo(MainFrame& frame, const std::string& folder) {
  std::string summary;
  guitest::GuiDriver driver;
  driver.step("the destination folder", [&] {
    GtkWindow* window = guitest::findWindow("Select Destination Folder");
    if (!window) return false;
    GtkWidget* entry = guitest::findField(GTK_WIDGET(window), "_Name:");
    return entry && driver.replaceText(entry, folder);
  });
  driver.step("accept", [&] { return driver.clickIn("Select Destination Folder", GTK_STOCK_SAVE); });
  driver.step("confirm", [&] {
    for (GtkWindow* window : guitest::visibleWindows()) {
      GtkWidget* button = guitest::findByStock(GTK_WIDGET(window), gtk::kStockRecover);
      if (button && GTK_IS_BUTTON(button)) return driver.click(button);
    }
    return false;
  });
  driver.step("the summary", [&] {
    GtkWindow* box = guitest::findWindow("Information");
    if (!box) return false;
    summary = guitest::messageText(box);
    return driver.clickIn("Information", GTK_STOCK_OK);
  });
  driver.run([&] { frame.invoke(CommandId::kRecover); });
  return summary;
}

}  // namespace main_window_road
