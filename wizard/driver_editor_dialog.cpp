/*
 * Builds the form for a software driver and carries its values between DriverFields and the GTK
 * widgets. The constructor lays out the rows, setFields loads them, and fields reads them back
 * once the dialog has been run. The chosen type is kept in type_, which onTypeChanged refreshes
 * along with the visibility of the offset, size and block size rows. Values are not judged here:
 * editDriver checks the id, tries to open the driver and runs the form again if either fails.
 * Because the dialog can go away with its parent, code that may run late asks dialog_.alive()
 * before touching a widget.
 */
#include "wizard/driver_editor_dialog.h"

#include "app/callback_guard.h"
#include "app/dialog_style.h"
#include "devices/component_ids.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "wizard/page_fields.h"
#include "wizard/select_component_dialog.h"

namespace {

// Rows 0 to 6: ID, type, component IDs, the Add Component button, offset, size and block size.
constexpr guint kRows = 7;
constexpr guint kPadding = 4;
constexpr gint kEntryWidthChars = 48;
// Offsets and sizes are byte counts of sources that can be larger than any disk
// made today; a double reaches 2^63 exactly, and spinValueToBytes reads it back.
constexpr double kLargestCount = 9223372036854775808.0;

// The order is that of the indices used by driverTypeIndex and driverTypeAt, so a reordering here
// must be made there too. N_ only marks the texts; they are translated when the combo box is
// filled.
const char* const kTypeTexts[] = {N_("Range Driver"), N_("JBOD Driver"), N_("RAID0 Driver"), N_("RAID5 Driver")};

// Enter in the field activates the dialog's default button.
GtkWidget* newEntry() {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), kEntryWidthChars);
  return entry;
}

uint64_t spinBytes(GtkWidget* spin) {
  // What the user typed counts even when Enter was not pressed in the field.
  gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
  return spinValueToBytes(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)));
}

void setVisible(GtkWidget* widget, bool visible) {
  if (visible) {
    gtk_widget_show(widget);
  } else {
    gtk_widget_hide(widget);
  }
}

}  // namespace

// No type is selected yet and the optional rows are hidden, so setFields should follow before the
// dialog is run. The description list and the lister are borrowed, for use when a component is
// picked.
DriverEditor::DriverEditor(DescriptionList* descriptions, DrivesVFS* lister, GtkWindow* parent)
    : descriptions_(descriptions), lister_(lister), dialog_(gtk::newOkCancelDialog(parent, _("Driver Editor"))) {
  GtkWidget* table = gtk_table_new(kRows, 2, FALSE);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog_.dialog())), table, TRUE, TRUE, 0);

  id_ = newEntry();
  attachCaption(GTK_TABLE(table), 0, _("_ID"), id_);

  typeList_ = gtk_combo_box_text_new();
  for (const char* text : kTypeTexts) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(typeList_), _(text));
  attachCaption(GTK_TABLE(table), 1, _("_Type"), typeList_);

  components_ = newEntry();
  attachCaption(GTK_TABLE(table), 2, _("Component IDs"), components_);

  // The box takes up the column's spare width, so the button keeps its natural size.
  GtkWidget* addRow = gtk_hbox_new(FALSE, 0);
  GtkWidget* add = gtk_button_new_with_mnemonic(_("_Add Component"));
  gtk_box_pack_start(GTK_BOX(addRow), add, FALSE, FALSE, 0);
  gtk_table_attach(GTK_TABLE(table), addRow, 1, 2, 3, 4, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, kPadding,
                   kPadding);

  offset_ = attachOptionalRow(GTK_TABLE(table), 4, _("Offset"), 0);
  size_ = attachOptionalRow(GTK_TABLE(table), 5, _("Size"), 0);
  // The lower bound is 1, as a block cannot be empty, while an offset or a size may be 0.
  blockSize_ = attachOptionalRow(GTK_TABLE(table), 6, _("Block Size"), 1);
  // The boxes of the optional rows are marked to be skipped by this call and stay hidden.
  gtk_widget_show_all(table);

  g_signal_connect(typeList_, "changed", G_CALLBACK(onTypeChangedSignal), this);
  g_signal_connect(add, "clicked", G_CALLBACK(onAddComponentSignal), this);
}

// Only the field's column expands, so widening the dialog lengthens the fields and not the
// captions.
GtkWidget* DriverEditor::attachCaption(GtkTable* table, guint row, const char* caption, GtkWidget* field) {
  GtkWidget* label = gtk::fieldLabel(caption, field);
  gtk_table_attach(table, label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, kPadding, kPadding);
  gtk_table_attach(table, field, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, kPadding,
                   kPadding);
  return label;
}

DriverEditor::OptionalRow DriverEditor::attachOptionalRow(GtkTable* table, guint row, const char* caption,
                                                          double lower) {
  OptionalRow result;
  result.field = gtk_spin_button_new_with_range(lower, kLargestCount, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(result.field), 0);
  gtk_entry_set_activates_default(GTK_ENTRY(result.field), TRUE);
  result.caption = gtk::fieldLabel(caption, result.field);

  result.captionBox = gtk_hbox_new(FALSE, 0);
  // The padding is a border inside the box, with none set on the table, so it disappears together
  // with a hidden row.
  gtk_container_set_border_width(GTK_CONTAINER(result.captionBox), kPadding);
  gtk_box_pack_start(GTK_BOX(result.captionBox), result.caption, TRUE, TRUE, 0);
  result.fieldBox = gtk_hbox_new(FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(result.fieldBox), kPadding);
  gtk_box_pack_start(GTK_BOX(result.fieldBox), result.field, TRUE, TRUE, 0);
  gtk_table_attach(table, result.captionBox, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(table, result.fieldBox, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0,
                   0);
  // The boxes start hidden and only the type shows them; their contents are ready.
  gtk_widget_show(result.caption);
  gtk_widget_show(result.field);
  // Without this flag, the constructor's gtk_widget_show_all would reveal every optional row
  // before a type is chosen.
  gtk_widget_set_no_show_all(result.captionBox, TRUE);
  gtk_widget_set_no_show_all(result.fieldBox, TRUE);
  return result;
}

void DriverEditor::setFields(const DriverFields& fields) {
  gtk_entry_set_text(GTK_ENTRY(id_), fields.id.c_str());
  gtk_entry_set_text(GTK_ENTRY(components_), fields.components.c_str());
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(offset_.field), double(fields.rangeOffset));
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(size_.field), double(fields.rangeSize));
  // The spin button clamps to its range, so a block size of 0 is shown, and later read back, as 1.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(blockSize_.field), double(fields.blockSize));
  // A type this editor does not know selects nothing, as for a new driver.
  gtk_combo_box_set_active(GTK_COMBO_BOX(typeList_), driverTypeIndex(fields.type));
  // GTK emits "changed" only when the active item differs, so loading an unknown type into a new
  // editor sends no signal. The direct call sets type_ and the rows in that case; running it twice
  // gives the same result.
  onTypeChanged();
}

// The numeric fields are read whether or not they are visible, so a JBOD driver's result still
// carries an offset, a size and a block size. The widgets must still exist.
DriverFields DriverEditor::fields() const {
  DriverFields result;
  result.id = gtk_entry_get_text(GTK_ENTRY(id_));
  result.type = type_;
  result.components = gtk_entry_get_text(GTK_ENTRY(components_));
  result.rangeOffset = spinBytes(offset_.field);
  result.rangeSize = spinBytes(size_.field);
  result.blockSize = spinBytes(blockSize_.field);
  return result;
}

void DriverEditor::focusId() {
  if (!dialog_.alive()) return;
  gtk_widget_grab_focus(id_);
}

// Range shows offset and size, RAID 0 and RAID 5 show the block size, and JBOD or no selection
// shows none of them. Hiding a row leaves its value alone, so it is back when the user returns to
// the earlier type.
void DriverEditor::onTypeChanged() {
  type_ = driverTypeAt(gtk_combo_box_get_active(GTK_COMBO_BOX(typeList_)));
  const bool range = type_ == "range";
  const bool striped = type_ == "raid0" || type_ == "raid5";
  for (OptionalRow* row : {&offset_, &size_}) {
    setVisible(row->captionBox, range);
    setVisible(row->fieldBox, range);
  }
  setVisible(blockSize_.captionBox, striped);
  setVisible(blockSize_.fieldBox, striped);
}

void DriverEditor::addComponent() {
  std::string id;
  // The returned description is a temporary that lives until the end of this statement, long
  // enough for its id to be copied out. The id stays empty when there is none to take, and the
  // entry is then left as it was.
  getDescriptionValue(selectComponent(descriptions_, lister_, window()).c_str(), "id", id);
  // The editor may have gone with its parent while the selection was open.
  if (id.empty() || !dialog_.alive()) return;
  // The entry's text belongs to the entry, so the extended list is built as a separate string
  // before it replaces that text.
  const std::string text = appendComponentId(gtk_entry_get_text(GTK_ENTRY(components_)), id);
  gtk_entry_set_text(GTK_ENTRY(components_), text.c_str());
}

void DriverEditor::onTypeChangedSignal(GtkComboBox*, gpointer self) {
  auto* editor = static_cast<DriverEditor*>(self);
  // A signal that arrives once the dialog has gone must not reach the destroyed widgets.
  if (editor->dialog_.alive()) editor->onTypeChanged();
}

void DriverEditor::onAddComponentSignal(GtkButton*, gpointer self) {
  auto* editor = static_cast<DriverEditor*>(self);
  // The guard keeps exceptions out of GTK's C code. The selection opened by addComponent may
  // outlast the dialog, so that method checks for itself whether it is still alive.
  gtk::guarded(editor->window(), [editor] { editor->addComponent(); });
}
