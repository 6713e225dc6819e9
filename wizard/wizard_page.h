#pragma once
// One step of a wizard. A page's run() shows itself in the wizard, waits for
// an answer and returns where the wizard goes: kWizardNext, kWizardBack or
// anything else to end the wizard unfinished.
#include <gtk/gtk.h>

#include "wizard/wizard.h"

namespace gtk {

class WizardPage {
 public:
  // title is a translated text that must outlive the page; it is not copied.
  WizardPage(Wizard* wizard, const char* title, bool backAllowed)
      : wizard_(wizard), title_(title), backAllowed_(backAllowed) {}
  virtual ~WizardPage() = default;
  WizardPage(const WizardPage&) = delete;
  WizardPage& operator=(const WizardPage&) = delete;

  virtual int run() = 0;

  Wizard* getWizard() const { return wizard_; }
  bool backAllowed() const { return backAllowed_; }

 protected:
  void showPage(const char* text) { wizard_->setPage(title_, text, backAllowed_); }
  // A row of the page's own buttons to the left of Back and Next; it exists
  // from attach to detach only.
  void attachButtonRow();
  void detachButtonRow();
  // A button of the row that answers the dialog with the response.
  GtkWidget* addButton(const char* labelOrStock, int response);
  void packButton(GtkWidget* widget);

 private:
  Wizard* wizard_;
  const char* title_;
  bool backAllowed_;
  GtkBox* extraButtons_ = nullptr;
  GtkWidget* buttonRow_ = nullptr;
};

}  // namespace gtk
