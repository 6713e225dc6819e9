#pragma once
// The file browser as the main window sees it. The non-virtual operations are
// the browser commands of the menus; the pure virtual ones are what those
// commands need of the view (the tree, the destination, the selected row,
// showing a row, refreshing).
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/browser_view.h"
#include "app/find_criteria.h"
#include "foundation/file_system.h"
#include "tree/tree_map.h"

class Destination;
namespace gtk {
class FileChooser;
class Interface;
}

class TreeInterface : public BrowserView {
 public:
  TreeInterface();
  ~TreeInterface() override;
  TreeInterface(const TreeInterface&) = delete;
  TreeInterface& operator=(const TreeInterface&) = delete;

  // Find File (false) and Find Next File (true).
  void find(bool findNext);
  // Filter Files by Status: the dialog, then the filter on OK.
  void editFilter();
  // Applies the filter word to the tree and reloads the folder tree.
  void applyFilter() override;
  // How many files the filter hid when it was last applied.
  uint64_t hiddenFileCount() const { return hiddenFiles_; }
  void showProperties(const tree::MapPosition& position);
  void showSelectedProperties();
  // The counts of all shown and of all tagged files.
  void information();
  // View File on the selected row; viewNode copies the file under the cursor to
  // the temporary folder and opens it with the system's program for it. When
  // the desktop has none, a text file opens in the program's text viewer and
  // any other file's folder is offered instead.
  void viewFile();
  void viewNode(tree::MapIterator& file);
  // Recover: copies every tagged file into a folder the user chooses and writes
  // the report beside it.
  void recoverSelected();
  // View File/Folder List (false) and View Address/LBA Map (true).
  void saveListing(bool addressMap);
  // The head shared by listings and recover reports.
  void writeReportHeader(std::ostream& out, const char* title, bool filters, bool dates, bool md5, bool addresses);

  int* filterFlagsRef() { return &filterFlags_; }
  FindCriteria& findCriteria() { return findCriteria_; }

  virtual void selectByMask() = 0;
  virtual void retranslate() = 0;
  virtual Destination* getDestination() = 0;
  // Asks for output paths; refuses one on the browsed tree's source unless the
  // user confirms writing there.
  virtual gtk::FileChooser* getFileChooser() = 0;
  virtual gtk::Interface* getInterface() = 0;
  virtual tree::Map* getMap() = 0;
  virtual void refreshMarks() = 0;
  virtual void reloadTree() = 0;
  // The folder tree's row while it has the focus, else the file list's.
  virtual bool getSelectedPosition(tree::MapPosition& out) = 0;
  virtual bool getFileListPosition(tree::MapPosition& out) = 0;
  // Opens the folder tree down to the entry's folder and puts the file list's
  // cursor on it; true only when both worked.
  virtual bool showPosition(const tree::MapPosition& element) = 0;

 protected:
  // View File's copies, deleted with the browser.
  TmpFiles& temporaryFiles() { return temporaryFiles_; }
  // Set by the browser's constructor from the tree's kind.
  int filterFlags_ = 0;

 private:
  // Folders removed when the browser goes, after the copies in them.
  struct RemovedFolders {
    ~RemovedFolders();
    std::vector<std::string> paths;
  };

  // View File's folder of its own (private to the user) inside the temporary
  // folder, made on first use; empty when the temporary folder may not be
  // written to. Whether a folder on the source may be is asked once.
  std::string viewFolder(const std::string& temporaryFolder);
  void openViewedCopy(const std::string& copy);

  FindCriteria findCriteria_;
  RemovedFolders viewFolders_;  // before temporaryFiles_, which empties them
  TmpFiles temporaryFiles_;
  std::string checkedTemporaryFolder_;
  std::string viewFolder_;
  uint64_t hiddenFiles_ = 0;
};
