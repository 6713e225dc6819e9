#include "wizard/tree_interface_impl.h"

#include <cstdint>
#include <string>

#include "analysis/destination.h"
#include "app/ui_interface.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "tree/tree_walks.h"
#include "wizard/file_list_panel.h"
#include "wizard/folder_tree_panel.h"
#include "wizard/panel_services.h"
#include "wizard/select_by_mask_dialog.h"

namespace gtk {
namespace {

constexpr int kDividerPosition = 250;
constexpr int kLineBorder = 3;
constexpr int kLineSpacing = 6;

class TreeInterfaceImpl : public TreeInterface, public InterfaceForPanels {
 public:
  TreeInterfaceImpl(GtkWindow* parent, const CountedPointer<tree::Map>& map, Destination* destination,
                    FileChooser* chooser)
      : InterfaceForPanels(map, destination), parent_(parent), chooser_(chooser) {
    top_ = gtk_vbox_new(FALSE, 0);
    // The browser holds its widget until the main window has packed it; the
    // panes live as long as it does.
    g_object_ref_sink(top_);
    gtk_box_pack_start(GTK_BOX(top_), buildHiddenLine(), FALSE, FALSE, 0);
    paned_ = gtk_hpaned_new();
    gtk_box_pack_start(GTK_BOX(top_), paned_, TRUE, TRUE, 0);
    gtk_paned_set_position(GTK_PANED(paned_), kDividerPosition);
    GtkWidget* left = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* right = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_paned_add1(GTK_PANED(paned_), left);
    gtk_paned_add2(GTK_PANED(paned_), right);
    folders_ = std::make_unique<FolderTreePanel>(this, GTK_SCROLLED_WINDOW(left));
    files_ = std::make_unique<FileListPanel>(this, GTK_SCROLLED_WINDOW(right));
    filterFlags_ = getMap()->fileSystemKind() == tree::Map::kFat ? tree::kDefaultFatFilter : tree::kDefaultFilter;
  }

  ~TreeInterfaceImpl() override {
    // The panes go before the widgets they are connected to, so no handler of
    // theirs can run on a freed pane.
    files_.reset();
    folders_.reset();
    gtk_widget_destroy(top_);
    g_object_unref(top_);
  }

  GtkWidget* widget() override { return top_; }

  // The browser's commands ---------------------------------------------------------
  void selectByMask() override {
    if (!selectByMaskDialog(parent_, mask_)) return;
    tree::ParserSelect(getMap(), mask_.mask).run(tree::topPosition, true, treeUi());
    refreshMarks();
  }
  void retranslate() override {
    files_->setColumnTitles();
    showHiddenCount();
  }
  Destination* getDestination() override { return destination(); }
  FileChooser* getFileChooser() override { return chooser_; }
  Interface* getInterface() override { return destination() ? dynamic_cast<Interface*>(destination()->ui()) : nullptr; }
  tree::Map* getMap() override { return MapHolder::getMap(); }
  void refreshMarks() override {
    folders_->refreshMarks(true);
    files_->refreshMarks();
  }
  void reloadTree() override {
    // The folder tree's rebuild shows its first folder again; the list must be
    // read again too, or entries the filter just hid would stay listed.
    files_->clear();
    folders_->rebuild();
    showHiddenCount();
  }
  bool getSelectedPosition(tree::MapPosition& out) override {
    if (folders_->hasFocus()) return folders_->getCursorPosition(out);
    return getFileListPosition(out);
  }
  bool getFileListPosition(tree::MapPosition& out) override { return files_->getCursorPosition(out); }
  bool showPosition(const tree::MapPosition& element) override {
    return folders_->expandTo(element) && files_->selectPosition(element);
  }

  // The panes' owner --------------------------------------------------------------
  void showFolder(const tree::MapPosition& folder) override { files_->fill(folder); }
  void activatePosition(const tree::MapPosition& position) override {
    OwnedPointer<tree::MapIterator> cursor = createIterator(position, true, false);
    if (cursor->isDirectory()) {
      folders_->openPosition(position);
    } else {
      viewNode(*cursor);
    }
  }
  bool setCheckedFromTree(const tree::MapPosition& position, bool select) override {
    const bool now = tree::ParserSelect(getMap(), "").run(position, select, treeUi());
    files_->refreshMarks();
    return now;
  }
  bool setCheckedFromList(const tree::MapPosition& position, bool select) override {
    const bool now = tree::ParserSelect(getMap(), "").run(position, select, treeUi());
    folders_->refreshMarks(false);
    return now;
  }
  TreeInterface* getTreeInterface() override { return this; }

 private:
  // The line above the panes that says how many files the filter hides, so that
  // tagging "ROOT" is not taken for everything; shown only while it hides any.
  GtkWidget* buildHiddenLine() {
    hiddenLine_ = gtk_hbox_new(FALSE, kLineSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(hiddenLine_), kLineBorder);
    GtkWidget* icon = gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_MENU);
    hiddenLabel_ = gtk_label_new(nullptr);
    gtk_misc_set_alignment(GTK_MISC(hiddenLabel_), 0.0f, 0.5f);
    // Never wider than the window allows.
    gtk_label_set_ellipsize(GTK_LABEL(hiddenLabel_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(hiddenLine_), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(hiddenLine_), hiddenLabel_, TRUE, TRUE, 0);
    gtk_widget_show(icon);
    gtk_widget_show(hiddenLabel_);
    // Showing the browser does not show the line; the count decides.
    gtk_widget_set_no_show_all(hiddenLine_, TRUE);
    return hiddenLine_;
  }
  void showHiddenCount() {
    const uint64_t hidden = hiddenFileCount();
    if (hidden == 0) {
      gtk_widget_hide(hiddenLine_);
      return;
    }
    const std::string text =
        formatPlaceholders(ngettext("%1 file hidden by the filter (Tools > Filter Files by Status)",
                                    "%1 files hidden by the filter (Tools > Filter Files by Status)", hidden),
                           formatThousands(hidden));
    gtk_label_set_text(GTK_LABEL(hiddenLabel_), text.c_str());
    gtk_widget_show(hiddenLine_);
  }

  GtkWindow* parent_;
  FileChooser* chooser_;
  GtkWidget* top_ = nullptr;
  GtkWidget* paned_ = nullptr;
  GtkWidget* hiddenLine_ = nullptr;
  GtkWidget* hiddenLabel_ = nullptr;
  std::unique_ptr<FolderTreePanel> folders_;
  std::unique_ptr<FileListPanel> files_;
  SelectByMaskParameters mask_;
};

}  // namespace

std::unique_ptr<TreeInterface> createTreeInterface(GtkWindow* parent, const CountedPointer<tree::Map>& map,
                                                   Destination* destination, FileChooser* chooser) {
  return std::make_unique<TreeInterfaceImpl>(parent, map, destination, chooser);
}

}  // namespace gtk
