// The diagnostic channel: what the program tells its developer (service
// replies, SQL, download steps) as against what it tells the user (the log
// sink and the log files). It is silent unless debug mode is on, and then
// writes to standard error; nothing else in the engine prints on its own.
//
// Debug mode follows the process command line: on when its lower-cased text
// contains "debug" anywhere. velmora-sync sets a command line that holds
// "debug" only when --debug was given.
#pragma once

#include <string>

namespace velmora {

// Remembers the process command line (set once at start-up; tests may set it
// again).
void SetCommandLine(const std::string& command_line);
std::string GetCommandLine();
bool IsDebugMode();

// The command line as one text: arguments joined by single blanks.
std::string CommandLineFromArgs(int argc, const char* const* argv);

// Writes text to standard error in debug mode, ending it with a line break
// when it has none; does nothing otherwise.
void DebugOutput(const std::string& text);

}  // namespace velmora
