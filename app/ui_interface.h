#pragma once
// The user-interface services the core calls: message boxes and progress
// windows, each parented to one window that can change while the program runs.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "foundation/progress.h"

namespace gtk {

class Interface : public FrTreeInterface {
 public:
  // A null parent centres the boxes on the screen.
  explicit Interface(GtkWindow* parent) : parent_(parent) {}

  // An error box (question false; defaultNo and checkLabel are ignored, the
  // result is 0) or a No/Yes question.
  unsigned message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) override;
  // A pulsing progress window titled with the text, on the screen until the
  // pointer deletes it.
  std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) override;
  // An information box with an OK button (okButton) or a Close button; the
  // result's bit 0 is always clear.
  virtual unsigned inform(bool okButton, const std::string& markup, bool defaultNo, const char* checkLabel);

  GtkWindow* parentWindow() const { return parent_; }
  void setParentWindow(GtkWindow* parent) { parent_ = parent; }

  // Where a box goes now: on the progress window that is up, if any (a question
  // behind a modal progress window could never be answered), else on the parent.
  GtkWindow* boxParent() const;

 private:
  GtkWindow* parent_;
};

// Gives the interface another parent for a scope: a wizard or a dialog of our
// own, so that what the core raises meanwhile sits on top of it. Scopes nest;
// each puts back what it found.
class InterfaceParentScope {
 public:
  InterfaceParentScope(Interface& ui, GtkWindow* window) : ui_(ui), saved_(ui.parentWindow()) {
    ui_.setParentWindow(window);
  }
  ~InterfaceParentScope() { ui_.setParentWindow(saved_); }
  InterfaceParentScope(const InterfaceParentScope&) = delete;
  InterfaceParentScope& operator=(const InterfaceParentScope&) = delete;

 private:
  Interface& ui_;
  GtkWindow* saved_;
};

}  // namespace gtk
