#pragma once
// The Driver Editor's window: the fields of one software driver, the rows a type
// does not use hidden, and the button that picks a component among the sources.
// It only shows and reads the fields; editDriver (wizard/driver_editor.h) decides
// what OK does with them.
#include <gtk/gtk.h>

#include <string>

#include "analysis/driver_fields.h"
#include "app/owned_dialog.h"

class DescriptionList;
class DrivesVFS;

class DriverEditor {
 public:
  DriverEditor(DescriptionList* descriptions, DrivesVFS* lister, GtkWindow* parent);
  // The window goes before the fields its handlers write.
  ~DriverEditor() { dialog_.destroy(); }
  DriverEditor(const DriverEditor&) = delete;
  DriverEditor& operator=(const DriverEditor&) = delete;

  void setFields(const DriverFields& fields);
  // What the fields hold now, the numbers as whole byte counts (size stays 0).
  DriverFields fields() const;

  // gtk_dialog_run; GTK_RESPONSE_NONE once the window is gone.
  int run() { return dialog_.run(); }
  bool alive() const { return dialog_.alive(); }
  GtkWindow* window() const { return dialog_.window(); }
  void focusId();

 private:
  // A row that comes and goes with the type: caption and field each in a box of
  // their own, so the row is hidden and shown as a whole.
  struct OptionalRow {
    GtkWidget* captionBox = nullptr;
    GtkWidget* fieldBox = nullptr;
    GtkWidget* caption = nullptr;
    GtkWidget* field = nullptr;
  };

  GtkWidget* attachCaption(GtkTable* table, guint row, const char* caption, GtkWidget* field);
  OptionalRow attachOptionalRow(GtkTable* table, guint row, const char* caption, double lower);
  void onTypeChanged();
  void addComponent();

  static void onTypeChangedSignal(GtkComboBox*, gpointer self);
  static void onAddComponentSignal(GtkButton*, gpointer self);

  DescriptionList* descriptions_;
  DrivesVFS* lister_;
  gtk::OwnedDialog dialog_;
  GtkWidget* id_ = nullptr;
  GtkWidget* typeList_ = nullptr;
  GtkWidget* components_ = nullptr;
  OptionalRow offset_;
  OptionalRow size_;
  OptionalRow blockSize_;
  std::string type_;
};
