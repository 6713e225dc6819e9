// Save Debug: the in-memory debug log, as it is at this moment, into a
// compressed file the user chooses.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/main_frame.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "foundation/compressed_file.h"
#include "foundation/debug_log.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

namespace {

constexpr const char* kSuggestedName = "quvex.dbg";

}  // namespace

void saveDebugCommand(MainFrame& frame) {
  if (std::strcmp(debugLogKind, "ostringstream") != 0) return;
  gtk::FileChooser& chooser = frame.fileChooser();
  if (!chooser.saveFile(frame.ui().boxParent(), kSuggestedName, nullptr, false)) return;
  const std::string text = debugLogMemoryText();
  // The container stores 32-bit lengths; the log is capped well below that,
  // but a length is never cut to fit.
  const uint64_t length = text.size();
  std::string written;
  errno = EFBIG;
  if (length > UINT32_MAX ||
      !writeCompressedFile(chooser.fileName().c_str(), text.data(), static_cast<uint32_t>(length), &written)) {
    gtk::messageBox(gtk::kErrorBox,
                    gtk::markupEscape(std::string(_("Cannot write to file:")) + "\n" +
                                      gtk::displayFileName(chooser.fileName()) + "\n" + g_strerror(errno)),
                    frame.ui().boxParent());
  } else if (written != chooser.fileName()) {
    // The chosen name was taken and is never replaced: say where the log went.
    gtk::messageBox(gtk::kInformationOkBox,
                    gtk::markupEscape(formatPlaceholders(_("The debug log has been saved as %1."),
                                                         gtk::displayFileName(written))),
                    frame.ui().boxParent());
  }
}
