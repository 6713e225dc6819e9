#pragma once
// The one modal message box of the program.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

enum MessageKind {
  kErrorBox = 0,  // also every unknown kind
  kQuestionBox = 1,
  kWarningBox = 2,
  kInformationCloseBox = 3,
  kInformationOkBox = 4,
};

// Bits of the result word.
constexpr unsigned kAnswerNotYes = 1;  // a Yes/No box answered otherwise, or closed
constexpr unsigned kCheckBoxTicked = 16;

// Shows the markup (escaped by the caller where it holds names or paths) beside
// the kind's icon, with a check box when checkLabel is given ('_' marks its key),
// and waits for the answer. Question and warning boxes have No and Yes, No being
// the default when defaultNo is set; the others one Close or OK button.
unsigned messageBox(int kind, const std::string& markup, GtkWindow* parent, bool defaultNo = false,
                    const char* checkLabel = nullptr);

}  // namespace gtk
