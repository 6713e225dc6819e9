/*
 * Shows the settings in one scrolled dialog, checks what was entered and stores it in the
 * Preferences object and the shared content charsets. The preset combo and the five charset
 * entries are kept in step through a PresetFields: choosing a preset fills the entries, and
 * editing an entry looks for the preset that now fits. On OK the temporary folder and then the
 * charsets are tried out for real, by making a folder and by opening converters. A failure is told
 * in an error box and the dialog runs again; the setters are called once both checks have passed.
 */
#include "app/preferences_dialog.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>

#include "app/dialog_style.h"
#include "app/help.h"
#include "app/markup.h"
#include "app/message_box.h"
#include "app/owned_dialog.h"
#include "foundation/charsets.h"
#include "foundation/content_charsets.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"

namespace gtk {
namespace {

constexpr int kSpacing = 4;
constexpr int kHeight = 480;
// Far below 2^53, so each whole number up to it is held exactly by the double of the spin button.
constexpr double kSizeLimitMaximum = 999999999999.0;

// The five charset entries in the presets' column order.
enum Charset { kOem, kCodepage, kArjName, kId3v1, kId3v2, kCharsetCount };

// What the preset combo and the charset entries share for one run of the dialog.
struct PresetFields {
  GtkComboBox* combo = nullptr;
  // The number of presets, and so also the row of "Custom", which is appended after them.
  int rowCount = 0;
  // Indexed by Charset; all five must be set before matchPreset runs, because it reads them
  // without a null test.
  GtkWidget* entries[kCharsetCount] = {};
  // True while a preset is being written into the entries, so that their "changed" signals are
  // ignored.
  bool filling = false;
};

const char* presetText(const DriveLanguagePreset& preset, int column) {
  // The order here has to follow the Charset enum, since the column is used as an index into both
  // this array and the entries.
  const char* texts[kCharsetCount] = {preset.oemCharset, preset.codepage, preset.arjName, preset.id3v1, preset.id3v2};
  return texts[column];
}

std::string entryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// The first preset whose five texts equal the entries byte for byte, else "Custom".
void matchPreset(PresetFields& fields) {
  // Starts at the "Custom" row, which stays the result when no preset fits; the loop ends at the
  // first one that does.
  int match = fields.rowCount;
  for (int row = 0; row < fields.rowCount && match == fields.rowCount; ++row) {
    bool equal = true;
    for (int column = 0; column < kCharsetCount && equal; ++column) {
      equal = entryText(fields.entries[column]) == presetText(driveLanguagePresets[row], column);
    }
    if (equal) match = row;
  }
  // Setting the row emits "changed", which leads through onPresetChosen back to here. The
  // comparison ends that circle: on the second pass the row is already the matching one.
  if (gtk_combo_box_get_active(fields.combo) != match) gtk_combo_box_set_active(fields.combo, match);
}

void onPresetChosen(GtkComboBox* combo, gpointer data) {
  PresetFields& fields = *static_cast<PresetFields*>(data);
  const int row = gtk_combo_box_get_active(combo);
  // "Custom" keeps what the entries hold.
  if (fields.filling || row < 0 || row >= fields.rowCount) return;
  // Without the flag each entry set would be matched at once, and a mix of old and new texts would
  // turn the combo to "Custom" halfway through.
  fields.filling = true;
  for (int column = 0; column < kCharsetCount; ++column) {
    gtk_entry_set_text(GTK_ENTRY(fields.entries[column]), presetText(driveLanguagePresets[row], column));
  }
  fields.filling = false;
  // Two presets may hold the same five texts. If rows 2 and 5 did, choosing row 5 would end with
  // row 2 shown, the same row that editing the entries by hand would lead to.
  matchPreset(fields);
}

void onCharsetEdited(GtkEditable*, gpointer data) {
  PresetFields& fields = *static_cast<PresetFields*>(data);
  if (!fields.filling) matchPreset(fields);
}

GtkWidget* newEntry(const std::string& text) {
  GtkWidget* entry = gtk_entry_new();
  // Enter in the entry presses the dialog's default button.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  return entry;
}

GtkWidget* newSeparator() { return gtk_hseparator_new(); }

// A row of a right-aligned caption, its width shared through the group, and the field.
void packRow(GtkWidget* box, const char* caption, GtkWidget* field, GtkSizeGroup* group, int border = 0) {
  GtkWidget* row = gtk_hbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(row), border);
  GtkWidget* label = gtk_label_new_with_mnemonic(caption);
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  // The caption's underlined key moves the focus to the field; a caption without an underscore
  // simply has no key.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  if (group) gtk_size_group_add_widget(group, label);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), field, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
}

// A frame with the label, holding a box with a border; returns the box.
GtkWidget* packFrame(GtkWidget* box, const char* label) {
  GtkWidget* frame = gtk_frame_new(label);
  GtkWidget* inside = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(inside), kSpacing);
  gtk_container_add(GTK_CONTAINER(frame), inside);
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
  return inside;
}

GtkWidget* packExpander(GtkWidget* box, const char* label) {
  GtkWidget* expander = gtk_expander_new(label);
  GtkWidget* inside = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(inside), kSpacing);
  gtk_container_add(GTK_CONTAINER(expander), inside);
  gtk_box_pack_start(GTK_BOX(box), expander, FALSE, FALSE, 0);
  return inside;
}

// A field the user has to mend: its expander opened, the focus on it.
void focusField(GtkWidget* field) {
  // Climbs through all the parents, so a field inside nested expanders would have each of them
  // opened. This comes before the focus is set, as a field in a closed expander is not on the
  // screen.
  for (GtkWidget* up = gtk_widget_get_parent(field); up; up = gtk_widget_get_parent(up)) {
    if (GTK_IS_EXPANDER(up)) gtk_expander_set_expanded(GTK_EXPANDER(up), TRUE);
  }
  gtk_widget_grab_focus(field);
}

struct CharsetCheck {
  Charset field;
  const char* caption;
};

// The first charset that cannot be used, told in an error box; true when all can.
bool charsetsUsable(GtkWindow* dialog, const PresetFields& fields) {
  // In the order in which the fields are tried; the first failure ends the check, so one OK brings
  // up at most one charset error.
  const CharsetCheck checks[] = {
      {kOem, N_("OEM Charset")}, {kCodepage, N_("Codepage")}, {kArjName, N_("ARJ Name")},
      {kId3v1, N_("MP3 ID3v1")}, {kId3v2, N_("MP3 ID3v2")},
  };
  for (const CharsetCheck& check : checks) {
    const std::string text = entryText(fields.entries[check.field]);
    // The code page names the charset of the names written out.
    const std::string name = check.field == kCodepage ? "CP" + text : text;
    const int error = charsetError(name, check.field == kCodepage);
    if (error == 0) continue;
    messageBox(kErrorBox,
               markupEscape(formatPlaceholders(_("%1: there is no converter for the charset \"%2\" (%3)."),
                                               _(check.caption), name, g_strerror(error))),
               dialog);
    focusField(fields.entries[check.field]);
    return false;
  }
  return true;
}

bool temporaryFolderUsable(GtkWindow* dialog, GtkWidget* entry) {
  const std::string folder = entryText(entry);
  const int error = temporaryFolderError(folder);
  if (error == 0) return true;
  messageBox(kErrorBox,
             markupEscape(formatPlaceholders(_("The temporary directory \"%1\" cannot be used: %2"),
                                             displayFileName(folder), g_strerror(error))),
             dialog);
  focusField(entry);
  return false;
}

}  // namespace

// Finds out by opening a converter in the direction in which it will be used and closing it again.
// No text is converted, so success means that the converter exists, not that a given name can be
// expressed in the charset.
int charsetError(const std::string& name, bool written) {
  // An empty name would quietly mean the locale's charset.
  if (name.empty()) return EINVAL;
  const std::string charset = canonicalCharsetName(name);
  // Cleared first so that a failure which sets no errno is not reported with an old one; it
  // becomes EINVAL instead.
  errno = 0;
  // g_iconv_open takes the target charset first and the source second.
  GIConv converter = written ? g_iconv_open(charset.c_str(), "UTF-8") : g_iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<GIConv>(-1)) return errno != 0 ? errno : EINVAL;
  g_iconv_close(converter);
  return 0;
}

int temporaryFolderError(const std::string& path) {
  if (path.empty()) return ENOENT;
  GStatBuf status;
  // g_stat follows symbolic links, so a link to a folder passes the next test like the folder
  // itself.
  if (g_stat(path.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  // The program makes private folders there: making one is the test that also
  // holds for root, read-only mounts and access lists.
  std::string probe = std::string(path) + G_DIR_SEPARATOR_S + "quarvik-check-XXXXXX";
  // The call replaces the six X in the string itself, so afterwards probe holds the name of the
  // folder really made, which is the one to remove.
  if (!g_mkdtemp_full(&probe[0], 0700)) return errno != 0 ? errno : EACCES;
  g_rmdir(probe.c_str());
  return 0;
}

bool preferencesDialog(GtkWindow* parent, Preferences& settings) {
  cbr::Charsets& charsets = cbr::Charsets::instance();
  OwnedDialog dialog(newOkCancelDialog(parent, _("Preferences")));
  gtk_dialog_set_has_separator(dialog.dialog(), FALSE);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(scrolled), kSpacing);
  // Without a horizontal scroll bar the window has to be as wide as its content, which is why the
  // width is measured further down; the height may be smaller than the content.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog.dialog())), scrolled, TRUE, TRUE, 0);
  GtkWidget* box = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(box), kSpacing);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scrolled), box);

  GtkWidget* stackTrace = gtk_check_button_new_with_mnemonic(_("_Stack trace at exception (terminate)"));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(stackTrace), settings.stackTraceAtException());
  gtk_box_pack_start(GTK_BOX(box), stackTrace, FALSE, FALSE, 0);
  GtkWidget* filter = gtk_check_button_new_with_mnemonic(_("_Filter Invalid File Systems"));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(filter), settings.filterInvalidFileSystems());
  gtk_box_pack_start(GTK_BOX(box), filter, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), newSeparator(), FALSE, FALSE, 0);
  GtkWidget* readMode = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(readMode), _("Sector (Slow)"));
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(readMode), _("Block (Fast)"));
  // A stored mode other than 1 is shown as the first row, and saving maps the rows back in the
  // same way, so 0 or 1 is what gets stored.
  gtk_combo_box_set_active(GTK_COMBO_BOX(readMode), settings.readErrorMode() == 1 ? 1 : 0);
  GtkWidget* readRow = gtk_hbox_new(FALSE, kSpacing);
  GtkWidget* readLabel = gtk_label_new_with_mnemonic(_("_Read Error Processing Mode"));
  gtk_label_set_mnemonic_widget(GTK_LABEL(readLabel), readMode);
  gtk_box_pack_start(GTK_BOX(readRow), readLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(readRow), readMode, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), readRow, FALSE, FALSE, 0);

  // The signal handlers receive the address of this object, so it must stay in place while the
  // dialog runs. The preset table ends at a row whose name is null, and the count stops there.
  PresetFields fields;
  while (driveLanguagePresets[fields.rowCount].name) ++fields.rowCount;
  gtk_box_pack_start(GTK_BOX(box), newSeparator(), FALSE, FALSE, 0);
  GtkSizeGroup* topGroup = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  GtkWidget* language = gtk_combo_box_text_new();
  for (int row = 0; row < fields.rowCount; ++row) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(language), _(driveLanguagePresets[row].name));
  }
  // Has to be appended after the presets: its row number is taken to be rowCount.
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(language), _("Custom"));
  fields.combo = GTK_COMBO_BOX(language);
  packRow(box, _("_Drive Language"), language, topGroup);
  GtkWidget* temporary = newEntry(settings.temporaryDirectory());
  packRow(box, _("_Temporary Directory"), temporary, topGroup);
  // The widgets in a size group hold references to it, so it lives on with the captions after this
  // one is given up.
  g_object_unref(topGroup);

  gtk_box_pack_start(GTK_BOX(box), newSeparator(), FALSE, FALSE, 0);
  GtkWidget* drive = packExpander(box, _("Drive Settings"));
  GtkSizeGroup* driveGroup = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  // The caption has no underscore, so the field is reached by Tab or the mouse, not by a key of
  // its own.
  fields.entries[kOem] = newEntry(settings.oemCharset());
  packRow(packFrame(drive, _("Source Drive")), _("OEM Charset"), fields.entries[kOem], driveGroup);
  GtkWidget* destination = packFrame(drive, _("Destination Drive"));
  fields.entries[kCodepage] = newEntry(settings.destinationCodepage());
  packRow(destination, _("Codepage"), fields.entries[kCodepage], driveGroup);
  GtkWidget* sizeLimit = gtk_spin_button_new_with_range(0, kSizeLimitMaximum, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(sizeLimit), 0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(sizeLimit), static_cast<double>(settings.fileSizeLimit()));
  gtk_entry_set_activates_default(GTK_ENTRY(sizeLimit), TRUE);
  packRow(destination, _("File Size Limit"), sizeLimit, driveGroup);
  g_object_unref(driveGroup);

  GtkWidget* content = packFrame(packExpander(box, _("CBR Settings")), _("Charsets"));
  GtkSizeGroup* contentGroup = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  fields.entries[kArjName] = newEntry(charsets.arjName());
  packRow(content, _("ARJ Name"), fields.entries[kArjName], contentGroup, kSpacing);
  fields.entries[kId3v1] = newEntry(charsets.id3v1());
  packRow(content, _("MP3 ID3v1"), fields.entries[kId3v1], contentGroup, kSpacing);
  fields.entries[kId3v2] = newEntry(charsets.id3v2());
  packRow(content, _("MP3 ID3v2"), fields.entries[kId3v2], contentGroup, kSpacing);
  g_object_unref(contentGroup);

  // Picks the row for the stored charsets before the handlers are connected, so this first choice
  // sets off no refilling. All five entries exist by now, which the match needs.
  matchPreset(fields);
  g_signal_connect(language, "changed", G_CALLBACK(onPresetChosen), &fields);
  for (GtkWidget* entry : fields.entries) g_signal_connect(entry, "changed", G_CALLBACK(onCharsetEdited), &fields);

  // Shown before the size is asked for, because GTK leaves hidden widgets out of a size request.
  gtk_widget_show_all(scrolled);
  GtkRequisition natural;
  gtk_widget_size_request(dialog.widget(), &natural);
  gtk_window_set_default_size(dialog.window(), natural.width, kHeight);
  HelpKeyConnection help = connectHelpKey(dialog.widget(), "preferences");

  // A dialog destroyed with its parent makes run() return GTK_RESPONSE_NONE, which ends the loop
  // in the same way as Cancel.
  while (dialog.run() == GTK_RESPONSE_OK) {
    // Both checks come before the first setter, so a refused charset leaves no half-stored
    // settings. With a bad folder the charsets are not looked at until the next OK.
    if (!temporaryFolderUsable(dialog.window(), temporary) || !charsetsUsable(dialog.window(), fields)) continue;
    settings.setStackTraceAtException(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stackTrace)));
    settings.setFilterInvalidFileSystems(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(filter)));
    settings.setReadErrorMode(gtk_combo_box_get_active(GTK_COMBO_BOX(readMode)) == 1 ? 1 : 0);
    settings.setTemporaryDirectory(entryText(temporary));
    settings.setOemCharset(entryText(fields.entries[kOem]));
    settings.setDestinationCodepage(entryText(fields.entries[kCodepage]));
    // Takes over a number that was typed but not yet confirmed in the field; without it the value
    // read next could be the earlier one.
    gtk_spin_button_update(GTK_SPIN_BUTTON(sizeLimit));
    settings.setFileSizeLimit(
        static_cast<uint64_t>(std::llround(gtk_spin_button_get_value(GTK_SPIN_BUTTON(sizeLimit)))));
    charsets.setArjName(entryText(fields.entries[kArjName]));
    charsets.setId3v1(entryText(fields.entries[kId3v1]));
    charsets.setId3v2(entryText(fields.entries[kId3v2]));
    // The help key was connected to the dialog's widget, so it is disconnected only if that widget
    // has not been destroyed.
    if (dialog.alive()) help.disconnect();
    return true;
  }
  if (dialog.alive()) help.disconnect();
  return false;
}

}  // namespace gtk
