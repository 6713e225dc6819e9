#pragma once
// Asking for one file to open or to save. An object remembers the folder of the
// last file accepted through it, so its next dialog opens there.
//
// Names are kept as the file system has them: a Linux file name is bytes and
// need not be UTF-8. They are converted only where they are shown.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

class FileChooser {
 public:
  FileChooser() = default;
  virtual ~FileChooser() = default;
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  // The file accepted by the last successful dialog (native name).
  const std::string& fileName() const { return fileName_; }
  const std::string& folder() const { return folder_; }
  void setFolder(const std::string& folder) { folder_ = folder; }

  // May refuse a chosen name, after asking on `dialog`; the dialog then stays
  // open. The base accepts every name.
  virtual bool validate(GtkWindow* dialog, const std::string& path);

  // A null title becomes "Open File". False on Cancel; nothing changes then.
  bool openFile(GtkWindow* parent, const char* title);
  // A null title becomes "Save File". With confirmOverwrite the dialog asks
  // before an existing file is chosen.
  bool saveFile(GtkWindow* parent, const std::string& suggestedName, const char* title, bool confirmOverwrite);

 private:
  bool run(GtkWidget* dialog);

  std::string fileName_;
  std::string folder_;
};

}  // namespace gtk
