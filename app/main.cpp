// The process entry: chooses where the debug log goes, reads the configuration,
// starts GTK and runs the main window until Quit.
#include <csignal>
#include <iostream>

#include "app/main_frame.h"
#include "app/startup.h"
#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "wizard/browser_commands.h"

int main(int argc, char** argv) {
  // A file-size limit fails the write that passes it (EFBIG), which is that file's
  // error, instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  selectDebugStream(debugTargetFromArguments(argc, argv));
  *debugLog << "Quarvik (revision " << kProgramRevision << ")" << '\n';
  int exitCode = -1;
  {
    Config configuration;
    if (!initializeProgram(configuration, argc, argv)) {
      *debugLog << "Main(19): start-up failed" << '\n';
      std::cerr << "quarvik: cannot start: no display to show its window on" << std::endl;
      return -1;
    }
    MainFrame frame(configuration);
    installWizardCommands(frame);
    exitCode = frame.run();
  }
  *debugLog << "Main(25): exit " << exitCode << '\n';
  return exitCode;
}
