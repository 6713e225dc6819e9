#pragma once
// The frame of every step-by-step dialog: a banner, a picture beside a
// description, the current page's widgets, and Back/Next. Pages replace the
// title, the description and the content; the dialog stays on screen between them.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

// The answers a page gives the wizard.
constexpr int kWizardNext = -3;
constexpr int kWizardBack = -2;
constexpr int kWizardClosed = -7;

class Wizard {
 public:
  explicit Wizard(GtkWindow* parent);
  ~Wizard();
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  GtkDialog* getDialog() const { return GTK_DIALOG(dialog_); }
  GtkWindow* getWindow() const { return GTK_WINDOW(dialog_); }
  GtkWidget* getContent() const { return content_; }
  const std::string& helpTopic() const { return helpTopic_; }
  void setHelpTopic(const std::string& topic) { helpTopic_ = topic; }

  // Title, description and an empty content box. Back and Next are rebuilt only
  // when the page wants the other layout, so their sensitivity otherwise stays.
  void setPage(const char* title, const char* text, bool backAllowed);
  // Next for kWizardNext, Back for kWizardBack, when that button is there.
  void setButtonSensitive(int response, bool sensitive);
  // Runs the dialog once; a deleted window answers kWizardClosed.
  int run();

 private:
  enum Layout { kBackAndNext = 0, kNextOnly = 1, kNoButtons = 2 };

  void keepLargestSize();

  GtkWidget* dialog_;
  GtkTextBuffer* description_;
  GtkWidget* content_;
  Layout layout_ = kNoButtons;
  GtkWidget* backButton_ = nullptr;
  GtkWidget* nextButton_ = nullptr;
  std::string helpTopic_;
  int width_ = 0;
  int height_ = 0;
};

// A text view that reads like a label: no input, the background of the style
// widget, wrapped by words. text may be null.
GtkWidget* createDescriptionView(GtkWidget* styleWidget, const char* text);

}  // namespace gtk
