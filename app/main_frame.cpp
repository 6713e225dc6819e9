/*
 * Builds the window and ties menu items, tool buttons and the Wizard button to command ids, so
 * that each activation goes through invoke and invokeAction. Two counters steer the rest: the
 * depth of all running commands decides when a quit or SIGTERM can take effect, and the count of
 * commands on the scan state disables and refuses others of that kind. The main loop runs under a
 * crash resume point; after a crash the counters are reset and the loop is entered again.
 */
#include "app/main_frame.h"

#include <glib-unix.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "app/banner.h"
#include "app/callback_guard.h"
#include "app/crash_recovery.h"
#include "app/help.h"
#include "app/message_box.h"
#include "app/open_windows.h"
#include "app/progress_box.h"
#include "app/quit_dialog.h"
#include "app/scan_session.h"
#include "app/shutdown_guard.h"
#include "app/update_check.h"
#include "analysis/destination.h"
#include "devices/drives_vfs.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"
#include "platform/crash_signals.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr guint kLeaveRetryMs = 100;
constexpr const char* kCommandKey = "quarvik-command";

// A widget without the stored id would read as command 0, so addCommandWidget has to tag it before
// its signals can fire.
CommandId commandOf(gpointer widget) {
  return CommandId(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kCommandKey)));
}

void onCommandWidget(GtkWidget* widget, gpointer frame) { static_cast<MainFrame*>(frame)->invoke(commandOf(widget)); }

void pumpPendingEvents() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The browser's widgets of the content frame.
void destroyChildren(GtkWidget* container) {
  // The list is a copy, so destroying the children, which takes them out of the container, does
  // not disturb the walk.
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
}

}  // namespace

// Members are initialised in the order the class declares them. The session needs ui_, and
// destination_ takes pointers to ui_, the session's state, descriptions_ and drives_, so those
// declarations must stay above it.
MainFrame::MainFrame(Config& configuration)
    : configuration_(configuration),
      window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      ui_(window_),
      session_(std::make_unique<ScanSession>(ui_)),
      drives_(DrivesVFS::create(&configuration)),
      destination_(std::make_unique<Destination>(&ui_, &session_->state(), &descriptions_, drives_.get())) {
  // A copy of the table's functions, so that setCommandHandler can replace one without touching
  // the table. It must be filled before buildWindow, which calls updateSensitivity and so reads
  // it.
  for (size_t index = 0; index < handlers_.size(); ++index) handlers_[index] = command(CommandId(index)).run;
  buildWindow();
  loadHelpIds(configuration_);
}

MainFrame::~MainFrame() {
  // Both sources carry this object as their data and must not fire once it is gone.
  if (terminateSource_) g_source_remove(terminateSource_);
  if (leaveTimer_) g_source_remove(leaveTimer_);
  // The browser's widgets hold handlers into the browser, and the browser points
  // into the scan state: widgets first, then the browser, then the rest.
  if (contentFrame_) destroyChildren(contentFrame_);
  view_.reset();
  // Destroyed in the body, while widgets_ still exists, because the destroy handler of each
  // command widget erases its entry there. window_ is already null if leave has run.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainFrame::buildWindow() {
  g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroyed), this);
  GtkWidget* rows = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), rows);
  gtk_box_pack_start(GTK_BOX(rows), gtk::makeBanner("MainFrameBannerLeft.png", "MainFrameBannerRight.png"), FALSE,
                     FALSE, 0);

  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators_);
  // The window holds its own reference to the group, so the pointer stays usable for the menus for
  // as long as the window lives.
  g_object_unref(accelerators_);

  GtkWidget* bars = gtk_hbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(rows), bars, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bars), buildToolBar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bars), gtk_vseparator_new(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bars), buildMenus(), TRUE, TRUE, 0);

  contentFrame_ = gtk_frame_new(nullptr);
  gtk_box_pack_start(GTK_BOX(rows), contentFrame_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(contentFrame_), buildWizardButton());
  updateSensitivity();

  gtk_window_set_title(window_, configuration_.value("Program Name", "").c_str());
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_widget_show_all(GTK_WIDGET(window_));

  if (configuration_.intValue("Desktop", 0) != 0) {
    // The program is the desktop: it fills the screen and cannot be minimised.
    gtk_window_maximize(window_);
    // The GDK window exists only once the widget is realised, which gtk_widget_show_all above has
    // done.
    gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window_)),
                             GdkWMFunction(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MAXIMIZE | GDK_FUNC_CLOSE));
    pumpPendingEvents();
  }
}

void MainFrame::addCommandWidget(CommandId id, GtkWidget* widget) {
  g_object_set_data(G_OBJECT(widget), kCommandKey, GINT_TO_POINTER(int(id)));
  // The lists hold borrowed pointers; the destroy handler connected below takes each one out
  // before it goes stale.
  widgets_[size_t(id)].push_back(widget);
  // The big Wizard button goes when a browser takes its place.
  g_signal_connect(widget, "destroy", G_CALLBACK(onCommandWidgetDestroyed), this);
}

void MainFrame::onCommandWidgetDestroyed(GtkWidget* widget, gpointer self) {
  std::vector<GtkWidget*>& widgets = static_cast<MainFrame*>(self)->widgets_[size_t(commandOf(widget))];
  widgets.erase(std::remove(widgets.begin(), widgets.end(), widget), widgets.end());
}

GtkWidget* MainFrame::buildToolBar() {
  GtkWidget* bar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(bar), GTK_TOOLBAR_ICONS);
  gtk_toolbar_set_show_arrow(GTK_TOOLBAR(bar), FALSE);
  for (const ToolEntry& tool : mainTools()) {
    GtkToolItem* button = gtk_tool_button_new_from_stock(tool.stockId);
    gtk_tool_item_set_tooltip_text(button, _(tool.tooltip));
    // Tagged before "clicked" is connected, since the handler reads the command id from the
    // widget.
    addCommandWidget(tool.id, GTK_WIDGET(button));
    g_signal_connect(button, "clicked", G_CALLBACK(onCommandWidget), this);
    gtk_toolbar_insert(GTK_TOOLBAR(bar), button, -1);
  }
  return bar;
}

GtkWidget* MainFrame::buildMenus() {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Menu& menu : mainMenus()) {
    GtkWidget* title = gtk_menu_item_new_with_mnemonic(_(menu.label));
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators_);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    for (const MenuEntry& entry : menu.entries) {
      if (entry.separatorBefore) gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
      GtkWidget* item;
      // For a stock entry the label is a stock id, from which GTK supplies text, icon and usual
      // shortcut, so it is not translated here. The other two kinds carry text of their own.
      if (entry.stock) {
        item = gtk_image_menu_item_new_from_stock(entry.label, accelerators_);
      } else if (entry.image) {
        item = gtk_image_menu_item_new_with_mnemonic(_(entry.label));
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_stock(entry.image, GTK_ICON_SIZE_MENU));
      } else {
        item = gtk_menu_item_new_with_mnemonic(_(entry.label));
      }
      if (entry.key) gtk_widget_add_accelerator(item, "activate", accelerators_, entry.key, entry.modifiers, GTK_ACCEL_VISIBLE);
      addCommandWidget(entry.id, item);
      g_signal_connect(item, "activate", G_CALLBACK(onCommandWidget), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
    }
  }
  return bar;
}

GtkWidget* MainFrame::buildWizardButton() {
  GtkWidget* button = gtk_button_new_with_mnemonic(_("_Wizard"));
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_stock(GTK_STOCK_GO_FORWARD, GTK_ICON_SIZE_BUTTON));
  addCommandWidget(CommandId::kWizard, button);
  g_signal_connect(button, "clicked", G_CALLBACK(onCommandWidget), this);
  // Centred, and given its natural size plus a tenth of the spare room: a button 100 wide in a
  // space of 800 becomes 170.
  GtkWidget* alignment = gtk_alignment_new(0.5f, 0.5f, 0.1f, 0.1f);
  gtk_container_add(GTK_CONTAINER(alignment), button);
  return alignment;
}

int MainFrame::run() {
  // SIGTERM is no crash: it asks the program to leave, as Quit does.
  terminateSource_ = g_unix_signal_add(SIGTERM, onTerminateSignal, this);
  gtk::CrashGuard crashGuard;
  // The direct call returns 0 and starts the program; a jump back from a crash returns non-zero
  // and takes the other branch. The second argument saves the signal mask, so the jump restores it
  // and the crash signal does not stay blocked. Destructors of the frames jumped over do not run,
  // which is why resumeAfterCrash resets state by hand.
  if (sigsetjmp(platform::crashResumePoint(), 1) == 0) {
    crashGuard.arm();
    gtk::runBelowResumeRoom([](void* self) { static_cast<MainFrame*>(self)->startAndRunMainLoop(); }, this);
  } else {
    gtk::resumeBelowAbandonedFrames([](void* self) { static_cast<MainFrame*>(self)->resumeAfterCrash(); }, this);
  }
  g_source_remove(terminateSource_);
  terminateSource_ = 0;
  return installerStarted_ ? 0 : exitCode_;
}

void MainFrame::startAndRunMainLoop() {
  // Only with "Update URL" configured; a started installer replaces the program.
  if (runUpdateCheck(window_, updateSettingsFrom(configuration_))) {
    installerStarted_ = true;
    return;
  }
  // Once per process, before the wizard: a recovery may start from its first page.
  if (!shutdownGuard_) shutdownGuard_ = std::make_unique<ShutdownGuard>(configuration_.value("Program Name", ""));
  // The wizard opens by itself at every start, once it is part of the program.
  if (commandAvailable(CommandId::kWizard)) invoke(CommandId::kWizard);
  runMainLoop();
}

void MainFrame::runMainLoop() {
  // The wizard at start-up or the crash box may have ended in leave, which destroys the window. A
  // loop entered after that would have nothing left to end it.
  if (!window_) return;
  loopRunning_ = true;
  gtk_main();
  loopRunning_ = false;
}

void MainFrame::invoke(CommandId id) {
  // Depth counts every command, so this also holds while one merely waits in a dialog.
  if (id == CommandId::kQuit && commandDepth_ > 0) {
    // A quit during a long operation cancels it; the quit comes once it has unwound.
    *debugLog << "MainFrame(170): quit during work, cancelling" << '\n';
    quitAfterWork_ = true;
    gtk::ProgressBox::cancelAll();
    return;
  }
  // A copy of the table's entry, given the current handler; it lives on this stack frame until the
  // command has returned.
  Command entry = command(id);
  entry.run = handlers_[size_t(id)];
  invokeAction(entry);
}

void MainFrame::invokeAction(const Command& command) {
  if (!command.run || leaving_) return;
  // Tested before the counters rise. With a scan running, a second command on the scan state is
  // refused, while one that leaves it alone may nest at depth 2.
  if (command.touchesScanState && workRunning()) {
    *debugLog << "MainFrame(181): refused while work runs: " << int(command.id) << '\n';
    return;
  }
  ++commandDepth_;
  if (command.touchesScanState) {
    ++runningCommands_;
    updateSensitivity();
  }
  auto work = [this, &command] {
    // The view is checked inside the guard, so a failure while showing that message is handled
    // like one in the command.
    if (!command.needsView || requireView()) command.run(*this);
  };
  if (Preferences::instance().stackTraceAtException()) {
    // Unguarded on purpose: the crash handlers then show where it was thrown.
    work();
  } else {
    gtk::guarded(window_, work);
  }
  // Counters fall before the widgets are updated, or the finished command would still count as
  // running. Only the outermost command acts on a pending quit: asked for at depth 1, it is
  // remembered, and it is invoked here once the depth is back to 0.
  if (command.touchesScanState) --runningCommands_;
  --commandDepth_;
  updateSensitivity();
  if (commandDepth_ == 0) quitWhenUnwound();
}

void MainFrame::resumeAfterCrash() {
  gtk::closeWhatTheCrashLeft(window_);
  // The crashed command's parent scopes and counts never unwound.
  ui_.setParentWindow(window_);
  // The counters must be zero before the calls below: updateSensitivity would keep commands
  // disabled, and a pending Quit would be put off again instead of run.
  commandDepth_ = 0;
  runningCommands_ = 0;
  // The old gtk_main call was abandoned, so a leave before the next loop must not try to end it.
  loopRunning_ = false;
  updateSensitivity();
  gtk::showCrashBox();
  // A quit asked for while the command ran still comes.
  quitWhenUnwound();
  runMainLoop();
}

void MainFrame::quitWhenUnwound() {
  if (leaving_) {
    leave(exitCode_);
  } else if (quitAfterWork_) {
    // Cleared before the call, because invoking Quit comes back here when it ends. Left set, a
    // quit the user declines would be asked again without end.
    quitAfterWork_ = false;
    invoke(CommandId::kQuit);
  }
}

bool MainFrame::commandAvailable(CommandId id) const { return handlers_[size_t(id)] != nullptr; }

void MainFrame::setCommandHandler(CommandId id, void (*handler)(MainFrame&)) {
  handlers_[size_t(id)] = handler;
  updateSensitivity();
}

bool MainFrame::requireView() {
  if (view_) return true;
  gtk::messageBox(gtk::kInformationCloseBox,
                  _("Click the [Wizard] button to start the recovery process. This option is only available after "
                    "the Wizard has been completed."),
                  ui_.parentWindow());
  return false;
}

void MainFrame::installView() {
  if (!session_->hasTree() || !viewFactory_) return;
  showView(viewFactory_(*this));
}

// A null view only empties the frame. Sensitivity and help topic are not refreshed here: within a
// command invokeAction does that on the way out, and a caller outside one has to call
// updateSensitivity itself.
void MainFrame::showView(std::unique_ptr<BrowserView> view) {
  if (contentFrame_) destroyChildren(contentFrame_);
  view_ = std::move(view);
  if (view_ && contentFrame_) {
    gtk_container_add(GTK_CONTAINER(contentFrame_), view_->widget());
    gtk_widget_show_all(view_->widget());
    view_->applyFilter();
  }
}

void MainFrame::repaintNow() {
  if (!window_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return;
  // Once the server has taken the dialog away, what is drawn lands on the screen.
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window_)));
  // This only marks the window as needing a redraw; the next call does the drawing, child windows
  // included, without waiting for the main loop.
  gtk_widget_queue_draw(GTK_WIDGET(window_));
  gdk_window_process_updates(gtk_widget_get_window(GTK_WIDGET(window_)), TRUE);
}

void MainFrame::updateSensitivity() {
  for (size_t index = 0; index < size_t(CommandId::kCount); ++index) {
    const CommandId id = CommandId(index);
    const Command& entry = command(id);
    // The conditions below can only narrow this result. While a scan runs, every command on the
    // scan state is disabled, the running one included.
    bool sensitive = commandAvailable(id) && !(entry.touchesScanState && workRunning());
    if (entry.needsView) sensitive = sensitive && view_ != nullptr;
    if (id == CommandId::kSelectPartition) sensitive = sensitive && session_->offersFileSystem();
    if (id == CommandId::kSaveScan) sensitive = sensitive && session_->state().recordInitialised();
    if (id == CommandId::kSaveDebug) sensitive = sensitive && std::strcmp(debugLogKind, "ostringstream") == 0;
    for (GtkWidget* widget : widgets_[index]) gtk_widget_set_sensitive(widget, sensitive);
  }
  helpTopic_ = view_ ? "tree" : "index";
}

void MainFrame::leave(int exitCode) {
  exitCode_ = exitCode;
  if (leaveTimer_) {
    g_source_remove(leaveTimer_);
    leaveTimer_ = 0;
  }
  // The destroy handler sets window_ to null, so a second call skips this, and runMainLoop sees
  // that the program is over.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  // gtk_main_quit is valid only inside a running loop. The flag is cleared first, so that a
  // repeated call cannot end a loop twice.
  if (loopRunning_ && gtk_main_level() > 0) {
    loopRunning_ = false;
    gtk_main_quit();
  }
}

void MainFrame::terminate() {
  *debugLog << "MainFrame(262): terminated" << '\n';
  if (leaving_) return;
  // From here invokeAction refuses new commands, so the depth can only fall.
  leaving_ = true;
  if (commandDepth_ == 0) {
    leave(gtk::kExitQuit);
    return;
  }
  // Unwind what runs: cancel its work and answer its dialogs until it has returned.
  exitCode_ = gtk::kExitQuit;
  // The first attempt is made at once. The timer then repeats it every 100 ms, because a command
  // may open another dialog after one has been answered. When the depth reaches 0, invokeAction
  // gets to quitWhenUnwound, which calls leave and stops the timer.
  onLeaveTimer(this);
  leaveTimer_ = g_timeout_add(kLeaveRetryMs, onLeaveTimer, this);
}

gboolean MainFrame::onLeaveTimer(gpointer self) {
  MainFrame* frame = static_cast<MainFrame*>(self);
  gtk::ProgressBox::cancelAll();
  gtk::closeOpenWindows(frame->window_);
  if (frame->commandDepth_ > 0) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first and is not removed
  // a second time.
  frame->leaveTimer_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean MainFrame::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  // Closing the window is the Quit command, question included.
  static_cast<MainFrame*>(self)->invoke(CommandId::kQuit);
  // TRUE stops GTK from destroying the window itself; leave does so once the quit is confirmed.
  return TRUE;
}

void MainFrame::onWindowDestroyed(GtkWidget*, gpointer self) {
  MainFrame* frame = static_cast<MainFrame*>(self);
  frame->window_ = nullptr;
  frame->contentFrame_ = nullptr;
}

gboolean MainFrame::onTerminateSignal(gpointer self) {
  static_cast<MainFrame*>(self)->terminate();
  // The source stays installed, and run removes it by its id.
  return G_SOURCE_CONTINUE;
}
