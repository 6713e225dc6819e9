/*
 * Turns the core's requests for messages, questions and progress into GTK boxes. The parent is
 * looked up afresh for each box, so one raised during a long task lands on the progress window
 * then showing.
 */
#include "app/ui_interface.h"

#include "app/message_box.h"
#include "app/progress_box.h"

namespace gtk {
namespace {

constexpr int kProgressWidth = 600;

}  // namespace

GtkWindow* Interface::boxParent() const {
  if (ProgressBox* box = ProgressBox::topmost()) return box->window();
  return parent_;
}

unsigned Interface::message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) {
  if (question) return messageBox(kQuestionBox, markup, boxParent(), defaultNo, checkLabel);
  return messageBox(kErrorBox, markup, boxParent(), false, nullptr);
}

unsigned Interface::inform(bool okButton, const std::string& markup, bool defaultNo, const char* checkLabel) {
  return messageBox(okButton ? kInformationOkBox : kInformationCloseBox, markup, boxParent(), defaultNo,
                    checkLabel);
}

std::unique_ptr<InterfaceCallback> Interface::createProgress(const std::string& title) {
  // boxParent() is evaluated before the new box exists, so a nested progress window is parented to
  // the one already up, not to itself.
  auto box = std::make_unique<ProgressBox>(boxParent(), ProgressBox::kPulse, 0, 0, kProgressWidth);
  box->setText(InterfaceCallback::kTitle, title);
  return box;
}

}  // namespace gtk
