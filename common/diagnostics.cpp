/*
 * Keeps one process-wide command-line text behind a mutex. IsDebugMode re-reads it on every call,
 * so DebugOutput follows a later SetCommandLine at once.
 */
#include "common/diagnostics.h"

#include <cstdio>
#include <mutex>

#include "common/text.h"

namespace velmora {

namespace {

std::mutex command_line_mutex;
std::string& StoredCommandLine() {
  static std::string* text = new std::string();  // outlives every thread
  return *text;
}

}  // namespace

void SetCommandLine(const std::string& command_line) {
  std::lock_guard<std::mutex> lock(command_line_mutex);
  StoredCommandLine() = command_line;
}

std::string GetCommandLine() {
  std::lock_guard<std::mutex> lock(command_line_mutex);
  return StoredCommandLine();
}

// The match is a substring after lower-casing, so "--DEBUG", or any argument merely containing
// "debug", turns the mode on.
bool IsDebugMode() { return ToLowerWide(GetCommandLine()).find("debug") != std::string::npos; }

std::string CommandLineFromArgs(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += ' ';
    // Arguments are joined unquoted with argv[0] included, so one argument holding a blank looks
    // like two.
    text += argv[i];
  }
  return text;
}

void DebugOutput(const std::string& text) {
  if (!IsDebugMode()) return;
  std::string line = text;
  // An empty text still prints one line break.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora
