/*
 * Keeps the main window's menus, tool bar and command behaviour in constant tables that meet in
 * CommandId. A menu or tool entry says only where and how a command appears; command() turns its
 * id into the record with the function to call and the flags that limit when it may run. A menu
 * item and a tool button with the same id therefore share one behaviour. Records are found by
 * position, so their order has to follow the enum.
 */
#include "app/commands.h"

#include "foundation/i18n.h"

namespace {

// The cast is needed because C++ does not convert a plain 0 to an enum; the value stands for a key
// without modifiers, as with F1.
constexpr GdkModifierType kNone = GdkModifierType(0);
constexpr GdkModifierType kCtrl = GDK_CONTROL_MASK;
constexpr GdkModifierType kAlt = GDK_MOD1_MASK;

// Indexed by CommandId. The commands without a function come with the wizard,
// the browser and the dialogs that are not part of the program yet.
const Command kCommands[] = {
    {CommandId::kWizard, nullptr, false, true},
    {CommandId::kPreferences, preferencesCommand, false, false},
    {CommandId::kQuit, quitCommand, false, false},
    {CommandId::kSelectPartition, nullptr, false, true},
    {CommandId::kRecover, nullptr, true, true},
    {CommandId::kSaveScan, nullptr, false, true},
    {CommandId::kSaveDebug, saveDebugCommand, false, false},
    {CommandId::kFindFile, nullptr, true, true},
    {CommandId::kFindNextFile, nullptr, true, true},
    {CommandId::kSelectFilesByMask, nullptr, true, true},
    {CommandId::kFilterFiles, nullptr, true, true},
    {CommandId::kViewFile, nullptr, true, true},
    {CommandId::kClone, nullptr, false, false},
    {CommandId::kInformation, nullptr, true, true},
    {CommandId::kFileList, nullptr, true, true},
    {CommandId::kProperties, nullptr, true, true},
    {CommandId::kAddressMap, nullptr, true, true},
    {CommandId::kHelp, helpCommand, false, false},
    {CommandId::kSupport, supportCommand, false, false},
    {CommandId::kAbout, aboutCommand, false, false},
};
// An entry left out makes the array shorter than kCount and stops the build. Two entries in
// swapped places still compile, so a new command must take the same position here as in CommandId.
static_assert(sizeof kCommands / sizeof kCommands[0] == size_t(CommandId::kCount), "one entry per command");

}  // namespace

// Plain indexing without a range check: kSaveDebug is 6 and yields the seventh record, while
// kCount would read past the end. The record's `run` may be null and has to be tested before it is
// called.
const Command& command(CommandId id) { return kCommands[size_t(id)]; }

// By gettext convention N_ only marks a text, so the labels leave here untranslated. Each pair of
// key and modifier must stay unique: GDK_s is Save Scan with Ctrl but Filter Files with Alt. The
// Alt letters also avoid F, O, T, R and H, the mnemonics of the English menu titles.
const std::vector<Menu>& mainMenus() {
  static const std::vector<Menu> menus = {
      {N_("_File"),
       {
           {CommandId::kWizard, N_("_Wizard"), false, GTK_STOCK_GO_FORWARD, GDK_w, kCtrl, false},
           {CommandId::kPreferences, GTK_STOCK_PREFERENCES, true, nullptr, 0, kNone, true},
           {CommandId::kQuit, GTK_STOCK_QUIT, true, nullptr, 0, kNone, true},
       }},
      {N_("_Options"),
       {
           {CommandId::kSelectPartition, N_("Select _Partition"), false, nullptr, GDK_p, kCtrl, false},
           {CommandId::kRecover, N_("_Recover"), false, nullptr, GDK_r, kCtrl, false},
           {CommandId::kSaveScan, N_("_Save Scan"), false, nullptr, GDK_s, kCtrl, true},
           {CommandId::kSaveDebug, N_("Save Debug"), false, nullptr, GDK_d, kCtrl, false},
       }},
      {N_("_Tools"),
       {
           {CommandId::kFindFile, N_("Find _File"), false, nullptr, GDK_f, kCtrl, false},
           {CommandId::kFindNextFile, N_("Find _Next File"), false, nullptr, GDK_n, kCtrl, false},
           {CommandId::kSelectFilesByMask, N_("Select Files by _Mask"), false, nullptr, GDK_m, kAlt, true},
           {CommandId::kFilterFiles, N_("Filter Files by _Status"), false, nullptr, GDK_s, kAlt, true},
           {CommandId::kViewFile, N_("_View File"), false, nullptr, GDK_v, kAlt, true},
           {CommandId::kClone, N_("_Clone"), false, nullptr, GDK_c, kAlt, true},
       }},
      {N_("_Report"),
       {
           {CommandId::kInformation, N_("View File/Folder _Information"), false, nullptr, GDK_i, kAlt, false},
           {CommandId::kFileList, N_("View File/Folder _List"), false, nullptr, GDK_l, kAlt, false},
           {CommandId::kProperties, N_("View File/Folder _Properties"), false, nullptr, GDK_p, kAlt, true},
           {CommandId::kAddressMap, N_("View _Address/LBA Map"), false, nullptr, GDK_a, kAlt, false},
       }},
      {N_("_Help"),
       {
           {CommandId::kHelp, N_("_F1 Help"), false, nullptr, GDK_F1, kNone, false},
           {CommandId::kSupport, N_("Software _Support"), false, nullptr, 0, kNone, false},
           {CommandId::kAbout, N_("_About"), false, nullptr, 0, kNone, false},
       }},
  };
  return menus;
}

const std::vector<ToolEntry>& mainTools() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<ToolEntry> tools = {
      {CommandId::kWizard, GTK_STOCK_GO_FORWARD, N_("Wizard")},
      {CommandId::kRecover, GTK_STOCK_SAVE, N_("Recover")},
      {CommandId::kFindFile, GTK_STOCK_FIND, N_("Find File")},
      {CommandId::kViewFile, GTK_STOCK_FILE, N_("View File")},
      {CommandId::kClone, GTK_STOCK_HARDDISK, N_("Clone")},
      {CommandId::kHelp, GTK_STOCK_HELP, N_("Help")},
  };
  return tools;
}
