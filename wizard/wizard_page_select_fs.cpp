/*
 * Lists the file system candidates held in the scan state, plus one row for files found by
 * content, and turns the chosen row into a browsable tree. run() fills the list and then loops on
 * the wizard's answers: the view button opens a dialog on the candidate, from which single
 * structures are dumped as sectors, and Next leaves only once buildTree() ends with a map. Rows
 * carry a number instead of a pointer, and each use looks the candidate up again in the layout, so
 * the numbers hold only while that layout stays as fill() saw it.
 */
#include "wizard/wizard_page_select_fs.h"

#include <sstream>
#include <string>

#include "analysis/analyzer.h"
#include "analysis/scan_state.h"
#include "app/message_box.h"
#include "devices/driver.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "scan/fs_candidate.h"
#include "scan/sector_views.h"
#include "wizard/file_system_components_dialog.h"
#include "wizard/sector_dump.h"

namespace gtk {
namespace {

constexpr int kFixedColumnWidth = 200;

// A positive fixedWidth pins the column to that width; 0 lets it size itself to its text.
void addColumn(GtkTreeView* view, const char* title, int column, int fixedWidth) {
  GtkTreeViewColumn* viewColumn =
      gtk_tree_view_column_new_with_attributes(title, gtk_cell_renderer_text_new(), "text", column, nullptr);
  if (fixedWidth > 0) {
    gtk_tree_view_column_set_sizing(viewColumn, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(viewColumn, fixedWidth);
  } else {
    gtk_tree_view_column_set_sizing(viewColumn, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
  }
  gtk_tree_view_append_column(view, viewColumn);
}

}  // namespace

WizardPageSelectFs::WizardPageSelectFs(Wizard* wizard, Analyzer* analyzer, Destination* destination, bool backAllowed)
    : WizardPageWithTreeView(wizard, _("Select Partition"), backAllowed),
      analyzer_(analyzer),
      destination_(destination),
      state_(&analyzer->state()) {
  // The types must follow the order of the Column enum: three texts, then the integer id, which
  // gets no visible column.
  store_ = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  gtk_tree_view_set_model(treeView(), GTK_TREE_MODEL(store_));
  g_object_unref(store_);  // the view holds it
  addColumn(treeView(), _("Partitions"), kTitleColumn, kFixedColumnWidth);
  addColumn(treeView(), _("File System"), kFileSystemColumn, kFixedColumnWidth);
  addColumn(treeView(), _("Size"), kSizeColumn, 0);
}

// Numbers the candidates from 0 until the lookup returns null. Two candidates and some found files
// give the ids 0, 1 and -2.
void WizardPageSelectFs::fill() {
  gtk_list_store_clear(store_);
  const DLayout& layout = state_->layout();
  for (int n = 0;; ++n) {
    const FSCandidate* candidate = nthSelectedFileSystem(layout, n);
    if (!candidate) break;
    const uint8_t type = expectedPartitionType(*candidate);
    int fsKind = 0, fatKind = 0;
    classifyPartitionType(type, fsKind, fatKind);
    std::ostringstream fsText;
    printFsTypeName(fsText, fsKind, fatKind, type);
    const std::string title = std::string(_("Partition")) + " " + std::to_string(n);
    const std::string fileSystem = fsText.str() + " " + _("File System");
    const std::string size = formatSize(candidateSizeBytes(*candidate));
    GtkTreeIter row;
    gtk_list_store_append(store_, &row);
    // The store copies the texts, so the locals may go after each pass. The closing -1 ends the
    // argument list and is no id.
    gtk_list_store_set(store_, &row, kTitleColumn, title.c_str(), kFileSystemColumn, fileSystem.c_str(), kSizeColumn,
                       size.c_str(), kIdColumn, n, -1);
  }
  if (!state_->foundFiles().empty()) {
    // Without a driver a sector counts as 512 bytes: 10,000,000 scanned sectors then show as
    // 5,120,000,000 bytes.
    const uint64_t sectorSize = state_->driverPointer().get() ? state_->driver()->sectorSize() : 512;
    const std::string size = formatSize(state_->record().scannedCount() * sectorSize);  // 64-bit: past 4 GiB
    GtkTreeIter row;
    gtk_list_store_append(store_, &row);
    gtk_list_store_set(store_, &row, kTitleColumn, _("Found Files"), kFileSystemColumn, _("Raw Sectors"), kSizeColumn,
                       size.c_str(), kIdColumn, kFoundFilesId, -1);
  }
  GtkTreePath* first = gtk_tree_path_new_first();
  GtkTreeIter row;
  // Preselects the first row so that Next has something to act on; an empty list has no such row
  // and stays unselected.
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(store_), &row, first)) {
    gtk_tree_view_set_cursor(treeView(), first, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(treeView(), first, nullptr, FALSE, 0, 0);
  }
  gtk_tree_path_free(first);
}

int WizardPageSelectFs::selectedId() const {
  GtkTreeIter row;
  GtkTreeModel* model = nullptr;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(treeView()), &model, &row)) return -1;
  int id = -1;
  gtk_tree_model_get(model, &row, kIdColumn, &id, -1);
  return id;
}

// Null covers both negative ids, so a caller that must tell no row from the found files, as
// buildTree() does, has to look at selectedId().
const FSCandidate* WizardPageSelectFs::selectedFileSystem() const {
  const int id = selectedId();
  return id < 0 ? nullptr : nthSelectedFileSystem(state_->layout(), id);
}

bool WizardPageSelectFs::buildTree() {
  const int id = selectedId();
  // Next without a chosen row does nothing.
  if (id == -1) return false;
  // Asked only when a map already exists; declining keeps that map and leaves the user on the
  // page.
  if (state_->map().get() &&
      (messageBox(kQuestionBox, _("Do you want to build a new File and Folder listing?"), getWizard()->getWindow()) &
       kAnswerNotYes)) {
    return false;
  }
  // buildMap() takes no argument, so the choice goes into the shared state first; null stands for
  // the found files.
  state_->setSelectedFileSystem(id == kFoundFilesId ? nullptr : selectedFileSystem());
  analyzer_->buildMap();
  return state_->map().get() != nullptr;
}

void WizardPageSelectFs::onCursorChanged(GtkTreeView*, gpointer self) {
  auto* page = static_cast<WizardPageSelectFs*>(self);
  if (page->viewButton_) gtk_widget_set_sensitive(page->viewButton_, page->selectedFileSystem() != nullptr);
}

void WizardPageSelectFs::showComponents(const FSCandidate& candidate) {
  const bool usesPartitionTables =
      state_->driverPointer().get() && state_->driver()->attributes().getByte(drive_key::kUsesPartitionTables, 1);
  runFileSystemComponentsDialog(getWizard()->getWindow(), candidate, usesPartitionTables,
                                [this](GtkWindow* parent, int structure) { showDump(parent, structure); });
}

// Reads the candidate from the current selection, not from showComponents(), so the selection has
// to stay put while that dialog is open.
void WizardPageSelectFs::showDump(GtkWindow* parent, int structure) {
  const FSCandidate* candidate = selectedFileSystem();
  if (!candidate) return;
  Driver* driver = state_->driverPointer().get() ? state_->driver() : nullptr;
  showSectorDump(parent, *candidate, structure, driver, state_->sectorChanges(), destination_);
}

int WizardPageSelectFs::run() {
  showPage(_("Select a Partition to view the data that can be recovered. If you are not sure which Partition to "
             "choose, press F1 for more Help."));
  attachButtonRow();
  viewButton_ = addButton(_("_View File System"), kViewFileSystem);
  // GObject nulls viewButton_ if the button is destroyed during the loop, which the checks in
  // onCursorChanged() and after the loop depend on.
  g_object_add_weak_pointer(G_OBJECT(viewButton_), reinterpret_cast<gpointer*>(&viewButton_));
  const gulong cursorHandler = g_signal_connect(treeView(), "cursor-changed", G_CALLBACK(onCursorChanged), this);
  fill();
  // Sets the button's first state by hand, since an empty list moves no cursor.
  onCursorChanged(treeView(), this);
  getWizard()->setHelpTopic("partition");
  int response;
  for (;;) {
    response = WizardPageWithTreeView::run();
    if (response == kViewFileSystem) {
      if (const FSCandidate* candidate = selectedFileSystem()) showComponents(*candidate);
      continue;
    }
    // Back, a closed window, or a dialog gone from under the page: leave.
    if (response != kWizardNext || buildTree()) break;
  }
  g_signal_handler_disconnect(treeView(), cursorHandler);
  // A button that still exists must forget the member's address before the page can go away;
  // otherwise its later destruction would write through it.
  if (viewButton_) g_object_remove_weak_pointer(G_OBJECT(viewButton_), reinterpret_cast<gpointer*>(&viewButton_));
  viewButton_ = nullptr;
  detachButtonRow();
  hidePage();
  return response;
}

}  // namespace gtk
