#pragma once
// The program's main window and the owner of everything that lives as long as
// the program runs: the user-interface services, the scan state of the current
// source, the device lister and the browser of the current tree. It builds the
// window, dispatches every command through one guard, keeps the commands'
// sensitivity in step with the state, and runs the main loop until Quit.
#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/browser_view.h"
#include "app/commands.h"
#include "app/destination_file_chooser.h"
#include "app/ui_interface.h"
#include "devices/description_list.h"

class Config;
class Destination;
class DrivesVFS;
class ScanSession;
class ShutdownGuard;

class MainFrame {
 public:
  explicit MainFrame(Config& configuration);
  ~MainFrame();
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // Runs the main loop until the program is left; the process's exit code.
  int run();

  // Runs a command of the menus, the tool bar or the big Wizard button.
  void invoke(CommandId id);
  // The guard every command runs in: what escapes it is shown in an error box
  // and the main loop goes on (not with the stack-trace preference on).
  void invokeAction(const Command& command);

  // What the commands work with.
  Config& configuration() { return configuration_; }
  gtk::Interface& ui() { return ui_; }
  ScanSession& session() { return *session_; }
  gtk::FileChooser& fileChooser() { return fileChooser_; }
  // The sources to pick from, the device lister and where output goes.
  DescriptionList& descriptions() { return descriptions_; }
  DrivesVFS* drives() { return drives_.get(); }
  Destination& destination() { return *destination_; }
  GtkWindow* window() const { return window_; }
  const std::string& helpTopic() const { return helpTopic_; }
  bool hasView() const { return view_ != nullptr; }
  // The browser of the current tree; null while there is none.
  BrowserView* view() const { return view_.get(); }

  // True when there is a browser; otherwise says how to get one and gives false.
  bool requireView();
  // Shows the tree of the scan state in a new browser made by the view factory
  // (nothing without a tree or a factory).
  void installView();
  void setViewFactory(std::unique_ptr<BrowserView> (*factory)(MainFrame&)) { viewFactory_ = factory; }
  // Replaces the browser: the old one's widgets go first, so that none of its
  // handlers can run on the freed browser, then the old browser itself.
  void showView(std::unique_ptr<BrowserView> view);
  void updateSensitivity();
  // Draws the whole window at once. A dialog that was above it has left its
  // area blank until the main loop runs again, and the work that follows the
  // dialog (building a browser, a long walk) may hold the loop for a while.
  void repaintNow();

  // Quit was confirmed: stores the exit code, destroys the window and leaves the main loop.
  void leave(int exitCode);
  // The session ends (SIGTERM): running work is cancelled, open dialogs are
  // answered, and the main loop is left once everything has unwound.
  void terminate();

  // While a command that works on the scan state runs, no other such command
  // may start, and Quit or closing the window cancels the work instead.
  bool workRunning() const { return runningCommands_ > 0; }

  // Gives a command its work (null: insensitive), in place of the one in the
  // command table; how tests stand in for the parts of the program still to come.
  void setCommandHandler(CommandId id, void (*handler)(MainFrame&));
  // Whether the command has work at all; without, its widgets stay insensitive.
  bool commandAvailable(CommandId id) const;

  // The widgets that carry out one command (menu item, tool button, Wizard button).
  const std::vector<GtkWidget*>& widgetsOf(CommandId id) const { return widgets_[size_t(id)]; }
  GtkWidget* contentFrame() const { return contentFrame_; }

 private:
  void buildWindow();
  GtkWidget* buildToolBar();
  GtkWidget* buildMenus();
  GtkWidget* buildWizardButton();
  void addCommandWidget(CommandId id, GtkWidget* widget);
  void quitWhenUnwound();
  // Back from a crash: what the abandoned command left is closed, the window's
  // state is that of no command running, the crash is shown and the main loop
  // runs again.
  void resumeAfterCrash();
  void startAndRunMainLoop();
  void runMainLoop();
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onWindowDestroyed(GtkWidget*, gpointer self);
  static void onCommandWidgetDestroyed(GtkWidget* widget, gpointer self);
  static gboolean onTerminateSignal(gpointer self);
  static gboolean onLeaveTimer(gpointer self);

  Config& configuration_;
  GtkWindow* window_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  GtkWidget* contentFrame_ = nullptr;
  std::array<std::vector<GtkWidget*>, size_t(CommandId::kCount)> widgets_;
  std::array<void (*)(MainFrame&), size_t(CommandId::kCount)> handlers_;
  gtk::Interface ui_;
  std::unique_ptr<ScanSession> session_;
  std::unique_ptr<DrivesVFS> drives_;
  DescriptionList descriptions_;
  std::unique_ptr<Destination> destination_;
  gtk::DestinationFileChooser fileChooser_{*destination_};
  std::unique_ptr<BrowserView> (*viewFactory_)(MainFrame&) = nullptr;
  // Keeps the system from shutting down from the start of run() until the window's owner goes.
  std::unique_ptr<ShutdownGuard> shutdownGuard_;
  int exitCode_ = 0;
  std::string helpTopic_ = "index";
  // Declared after the scan state it points into, so it is destroyed first.
  std::unique_ptr<BrowserView> view_;

  int runningCommands_ = 0;  // of those that touch the scan state
  int commandDepth_ = 0;     // of all commands, nested ones included
  bool quitAfterWork_ = false;
  bool leaving_ = false;
  bool loopRunning_ = false;
  bool installerStarted_ = false;  // the update check started an installer: leave at once
  guint terminateSource_ = 0;
  guint leaveTimer_ = 0;
};
