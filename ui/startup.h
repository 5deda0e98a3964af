// The desktop program's start-up, from process start to the end of the last
// window. velmora's main only calls RunDesktopProgram.
//
// In order: the Qt application; the single-instance check (a running main
// window is told to show itself and this process ends without creating any
// folder, log line or window); the folders, log, settings and order store
// (InitializeAppContext); the updater started detached; the login window run
// modally; the main window when the login succeeded with a nickname.
#pragma once

#include <string>

namespace velmora {

// The main window's class: the name the running instance is found by.
inline constexpr char kMainWindowClass[] = "VelmoraFrame";
// Sent to the running main window by a second start: show yourself.
inline constexpr int kShowMainWindowMessage = 1826;

// The updater's program name in the program folder and its command line.
inline constexpr char kUpdaterProgram[] = "velmora-update";
inline constexpr char kUpdaterCommandLine[] = "ver=%s&auto=1";

// Runs the start-up sequence; returns the process exit code (always 0).
int RunDesktopProgram(int argc, char** argv);

// How a start-up ended.
enum class StartUpEnd {
  kOtherInstanceShown,  // a running main window was told to show itself
  kLoginClosed,         // the login window ended without a login with a nickname
  kMainWindowClosed,    // the main window ran and ended
};

// The sequence after the Qt application exists (RunDesktopProgram makes it),
// on the GUI thread, with App() fresh. Tests run it in-process.
StartUpEnd RunStartUp(const std::string& command_line);

}  // namespace velmora
