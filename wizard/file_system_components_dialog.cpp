/*
 * Turns a scan candidate into coloured text and a set of button flags, then shows both in a modal
 * dialog. describeComponents does the deciding without touching GTK: it combines what the scan
 * found with what the layout would repair into one Status per structure. informationFrame and
 * componentsFrame then build widgets from that result, and runFileSystemComponentsDialog loops on
 * the response, handing structure numbers to the caller's showDump. The description is computed
 * once, before the dialog opens, so the text and the buttons stay as they were after a dump has
 * been shown.
 */
#include "wizard/file_system_components_dialog.h"

#include <string>

#include "app/dialog_response_binding.h"
#include "app/dialog_style.h"
#include "app/owned_dialog.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "scan/fs_candidate.h"

namespace gtk {
namespace {

constexpr int kDefaultWidth = 640;
constexpr int kColumnSpacing = 8;
constexpr int kInnerBorder = 4;
constexpr char kGreenTag[] = "fg";
constexpr char kRedTag[] = "fr";

// Of these, kNotFound is the one shown in red and the one that disables a button whose state
// follows a Status; the other four count as there.
enum Status { kFound, kNotFound, kCreated, kChanged, kNotChanged };

const char* statusText(Status status) {
  switch (status) {
    case kFound: return _("Found");
    case kNotFound: return _("Not Found");
    case kCreated: return _("Created");
    case kChanged: return _("Changed");
    case kNotChanged: return _("Not Changed");
  }
  return "";
}

Status foundStatus(bool found) { return found ? kFound : kNotFound; }

// A sector the layout would write: a missing one is created, a found one changed;
// one it would leave as the layout expects it counts as there although the scan missed it.
Status repairedStatus(bool found, const SectorRepair& repair) {
  // The layout's verdict comes before the scan's: with kChanged, a boot sector that was found
  // reads "Changed" and one that was missed reads "Created", so neither ends as kNotFound and its
  // button stays usable.
  if (repair.status == SectorRepair::kChanged) return found ? kChanged : kCreated;
  if (repair.status == SectorRepair::kUnchanged && !found) return kNotChanged;
  return foundStatus(found);
}

// Splits the line into three pieces so that the colour covers the status word alone; the name and
// the line break stay plain.
void addLine(FileSystemComponents& components, const char* name, Status status) {
  components.pieces.push_back({std::string(name) + " - ", FileSystemComponents::kPlain});
  components.pieces.push_back(
      {statusText(status), status == kNotFound ? FileSystemComponents::kRed : FileSystemComponents::kGreen});
  components.pieces.push_back({"\n", FileSystemComponents::kPlain});
}

// Names the missing copy when exactly one was found: with fat1Found true and fat2Found false the
// red line is about the mirror, the other way round about the FAT itself. When both flags agree,
// or no FAT part is present, an ordinary status line is written instead.
void addFatsLine(FileSystemComponents& components, const FSCandidate::FatsPart& fats) {
  if (fats.present && fats.fat1Found != fats.fat2Found) {
    const char* missing = fats.fat1Found ? _("FAT mirror was not found") : _("FAT was not found");
    components.pieces.push_back({std::string(missing) + "\n", FileSystemComponents::kRed});
    return;
  }
  // Past the check above, a present part has equal flags, so testing fat1Found also answers for
  // fat2Found.
  addLine(components, _("FATs"), foundStatus(fats.present && fats.fat1Found));
}

GtkWidget* informationFrame(const FileSystemComponents& components) {
  GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
  // The tags must be in the buffer's table before the loop, because coloured pieces refer to them
  // by name.
  gtk_text_buffer_create_tag(buffer, kGreenTag, "foreground", "green", nullptr);
  gtk_text_buffer_create_tag(buffer, kRedTag, "foreground", "red", nullptr);
  GtkTextIter end;
  for (const FileSystemComponents::Piece& piece : components.pieces) {
    // The end is fetched anew for each piece, so pieces are appended in the order of the vector.
    gtk_text_buffer_get_end_iter(buffer, &end);
    if (piece.colour == FileSystemComponents::kPlain) {
      gtk_text_buffer_insert(buffer, &end, piece.text.c_str(), -1);
    } else {
      gtk_text_buffer_insert_with_tags_by_name(buffer, &end, piece.text.c_str(), -1,
                                               piece.colour == FileSystemComponents::kGreen ? kGreenTag : kRedTag,
                                               nullptr);
    }
  }
  GtkWidget* view = gtk_text_view_new_with_buffer(buffer);
  g_object_unref(buffer);  // the view holds it
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_set_border_width(GTK_CONTAINER(scrolled), kInnerBorder);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  GtkWidget* frame = gtk_frame_new(_("Information"));
  gtk_container_add(GTK_CONTAINER(frame), scrolled);
  return frame;
}

GtkWidget* componentsFrame(GtkDialog* dialog, const FileSystemComponents& components) {
  // The order must follow FileSystemStructure, since a label is found by its structure number less
  // one. N_ just marks the strings for extraction; the translation happens at _() below, when the
  // button is made.
  static const char* const kLabels[kStructureCount] = {
      N_("_Partition Table"), N_("_Boot Sector"), N_("_FATs"), N_("_Root Directory"), N_("_NTFS Volume"),
      N_("Boot _Sector Backup")};
  GtkWidget* column = gtk_vbox_new(FALSE, kInnerBorder);
  gtk_container_set_border_width(GTK_CONTAINER(column), kInnerBorder);
  // Counts from 1 because the number doubles as the dialog response. Structure 3, for example,
  // takes kLabels[2] but sensitive[3]; slot 0 of sensitive goes unused.
  for (int structure = 1; structure <= kStructureCount; ++structure) {
    GtkWidget* button = gtk_button_new_with_mnemonic(_(kLabels[structure - 1]));
    connectResponse(button, dialog, structure);
    gtk_widget_set_sensitive(button, components.sensitive[structure]);
    gtk_box_pack_start(GTK_BOX(column), button, FALSE, FALSE, 0);
  }
  GtkWidget* frame = gtk_frame_new(_("View Components"));
  gtk_container_add(GTK_CONTAINER(frame), column);
  return frame;
}

}  // namespace

uint64_t candidateSizeBytes(const FSCandidate& candidate) {
  // A layout that is not valid, or that gives zero sectors, falls back to maxSectors. The
  // multiplication below is by 512-byte sectors in 64 bits: 8388608 sectors give 4294967296 bytes,
  // which 32 bits could not hold.
  const uint64_t sectors = candidate.dl.valid && candidate.dl.sectors ? candidate.dl.sectors : candidate.maxSectors;
  return sectors * 512;
}

// For each structure, whether its line is shown and whether its button works are decided
// separately. The line depends on the expected file system, the button mostly on the structure
// being there, so a button can be usable without a line in the text.
FileSystemComponents describeComponents(const FSCandidate& candidate, bool usesPartitionTables) {
  FileSystemComponents components;
  components.pieces.push_back({std::string(_("LBA")) + ": " + std::to_string(candidate.lba) + "\n" + _("Size") +
                                   ": " + formatSize(candidateSizeBytes(candidate)) + "\n",
                               FileSystemComponents::kPlain});
  int fsKind = 0, fatKind = 0;
  // The kind comes from the partition type expected for the candidate, and it selects which lines
  // are worth showing.
  classifyPartitionType(expectedPartitionType(candidate), fsKind, fatKind);
  const bool fat = fsKind == kFsKindFat;
  const bool ntfs = fsKind == kFsKindNtfs;

  const Status table = repairedStatus(candidate.part.present, candidate.dl.tableRepair);
  if (usesPartitionTables) addLine(components, _("Partition Table"), table);
  // Without partition tables the button is off whatever the status says, and the line is left out
  // as well.
  components.sensitive[kStructurePartitionTable] = usesPartitionTables && table != kNotFound;

  const Status boot = repairedStatus(candidate.boot.present, candidate.dl.bootRepair);
  // The range test relies on the FAT kinds from kFat12 to kFat16Or32 having consecutive places in
  // their numbering. The button below ignores the kind.
  if ((fat && fatKind >= kFat12 && fatKind <= kFat16Or32) || ntfs) addLine(components, _("Boot Sector"), boot);
  components.sensitive[kStructureBootSector] = boot != kNotFound;

  if (fat) addFatsLine(components, candidate.fats);
  // One surviving copy is enough here: a FAT part with a missing mirror gets a red line, yet its
  // sectors can still be viewed.
  components.sensitive[kStructureFats] = fat && candidate.fats.present;

  if (fat) addLine(components, _("Root Directory"), foundStatus(candidate.rootDir.present));
  components.sensitive[kStructureRootDirectory] = candidate.rootDir.present;

  if (ntfs) addLine(components, _("NTFS Volume"), foundStatus(candidate.ntfsVolume.present));
  components.sensitive[kStructureNtfsVolume] = candidate.ntfsVolume.present;

  const Status backup = repairedStatus(candidate.bootBackup.present, candidate.dl.backupRepair);
  // Among the FAT kinds, kFat32 alone gets a backup line; NTFS gets one too.
  if ((fat && fatKind == kFat32) || ntfs) addLine(components, _("Boot Sector Backup"), backup);
  components.sensitive[kStructureBootSectorBackup] = backup != kNotFound;

  if (candidate.subDir.present) {
    components.pieces.push_back({std::to_string(candidate.subDir.count) + " " + _("Subdirectories - Found"),
                                 FileSystemComponents::kGreen});
  }
  return components;
}

void runFileSystemComponentsDialog(GtkWindow* parent, const FSCandidate& candidate, bool usesPartitionTables,
                                   const std::function<void(GtkWindow*, int)>& showDump) {
  const FileSystemComponents components = describeComponents(candidate, usesPartitionTables);
  GtkWidget* widget = gtk_dialog_new_with_buttons(_("View File System"), parent,
                                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, nullptr);
  OwnedDialog dialog(widget);
  placeOnParent(dialog.window(), parent);
  // A height of -1 leaves it to the size the contents ask for.
  gtk_window_set_default_size(dialog.window(), kDefaultWidth, -1);

  GtkWidget* columns = gtk_hbox_new(FALSE, kColumnSpacing);
  gtk_box_pack_start(GTK_BOX(columns), informationFrame(components), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(columns), componentsFrame(dialog.dialog(), components), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog.dialog())), columns, TRUE, TRUE, 0);
  gtk_widget_show_all(columns);

  for (;;) {
    const int response = dialog.run();
    // Structures answer 1 to 6, while GTK's own responses, such as cancelling or closing the
    // window, are negative and so end the loop.
    if (response < 1 || response > kStructureCount) break;
    showDump(dialog.window(), response);
    // A dump's window may have taken the dialog's parent, and the dialog, with it.
    if (!dialog.alive()) break;
  }
}

}  // namespace gtk
