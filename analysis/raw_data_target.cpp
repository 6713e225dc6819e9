/*
 * Turns the path the user chose into a new, empty file with the writer opened on it, or into a
 * message that says why not. Both refusals come before the file is created, so they leave nothing
 * behind.
 */
#include "analysis/raw_data_target.h"

#include "analysis/source_media.h"
#include "devices/reader_file.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/new_file.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RawDataTarget openRawDataTarget(const Driver* source, const DescriptionList* list, const std::string& chosen,
                                dt::WriterFile& writer) {
  RawDataTarget target;
  struct stat info;
  // stat follows links, so a link to a device is refused too; a name that does not exist yet fails
  // here and goes on.
  if (stat(chosen.c_str(), &info) == 0 && (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))) {
    target.message = formatPlaceholders(_("%1 is a device. Raw data is saved into files only."), chosen);
    return target;
  }
  if (writesToSource(source, list, chosen)) {
    target.message =
        formatPlaceholders(_("%1 is on the source drive. Saving raw data there could overwrite the data being "
                             "saved; choose a file on another drive."),
                           chosen);
    return target;
  }
  std::string path = chosen;
  // The call may change path to a free name, so chosen is kept for the comparison below.
  const int fd = createUniqueFile(path);
  if (fd < 0) {
    target.message = formatPlaceholders(_("Cannot create the file %1:\n%2"), chosen, g_strerror(errno));
    return target;
  }
  ::close(fd);
  // The file is ours and empty; the writer opens it without truncating anything.
  if (!writer.open(path)) {
    // The cause is put into the message before the empty file is removed.
    target.message = formatPlaceholders(_("Cannot open the file %1:\n%2"), path, writer.openError());
    ::unlink(path.c_str());
    return target;
  }
  target.opened = true;
  target.path = path;
  target.renamed = path != chosen;
  if (target.renamed) {
    target.message = formatPlaceholders(_("%1 exists and is kept. The data is saved into %2."), chosen, path);
  }
  return target;
}
