#pragma once
// The wizard page that lists the file systems the analysis offers, and the files
// found by content, and builds the tree of the chosen row.
#include <gtk/gtk.h>

#include "wizard/wizard_page_with_tree_view.h"

class Analyzer;
class Destination;
class ScanState;
struct FSCandidate;

namespace gtk {

class WizardPageSelectFs : public WizardPageWithTreeView {
 public:
  enum Column { kTitleColumn, kFileSystemColumn, kSizeColumn, kIdColumn };
  // The id of the row of the files found by content.
  static constexpr int kFoundFilesId = -2;
  // The answer of the "_View File System" button.
  static constexpr int kViewFileSystem = -6;

  WizardPageSelectFs(Wizard* wizard, Analyzer* analyzer, Destination* destination, bool backAllowed);

  int run() override;
  // The candidate of the selected row; null for none and for the found-files row.
  const FSCandidate* selectedFileSystem() const;
  // The id of the selected row, or -1 when none is selected.
  int selectedId() const;

  // The "View File System" dialog of the candidate, on the wizard's window.
  void showComponents(const FSCandidate& candidate);
  // One structure (a FileSystemStructure) of the selected candidate as a sector dump on parent.
  void showDump(GtkWindow* parent, int structure);

 private:
  static void onCursorChanged(GtkTreeView* view, gpointer self);

  void fill();
  // Builds the tree of the selected row; true when there is one to browse now.
  bool buildTree();

  Analyzer* analyzer_;
  Destination* destination_;
  ScanState* state_;
  GtkListStore* store_;
  // Exists only while the page runs; cleared when the button goes.
  GtkWidget* viewButton_ = nullptr;
};

}  // namespace gtk
