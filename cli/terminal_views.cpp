/*
 * Adapts the engine's log, login and prompt interfaces to plain text. The login view and the
 * prompter turn everything into lines on the shared TerminalLogSink, which stamps and writes them.
 */
#include "cli/terminal_views.h"

#include <cstdio>

#include "common/text.h"
#include "common/time_text.h"

namespace velmora {

namespace {

// Message box texts carry "\r\n" breaks; on a terminal one line reads better.
std::string OneLine(std::string text) {
  // Double breaks go first: replacing single breaks first would turn "A\r\n\r\nB" into "A  B" with
  // two blanks instead of "A B".
  ReplaceAll(text, "\r\n\r\n", " ");
  ReplaceAll(text, "\r\n", " ");
  return text;
}

}  // namespace

void TerminalLogSink::AddLogLine(const std::string& line) {
  // The line is built outside the lock, so only the write and flush are serialised; the flush
  // makes each line appear at once, even through a pipe.
  std::string text = NowTimeText(env_) + "  " + line + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void TerminalLoginView::SetTips(const std::string& text) {
  tips_ = text;
  log_.AddLogLine(text);
}

void TerminalPrompter::Warning(const std::string& title, const std::string& text) {
  warned_ = true;
  log_.AddLogLine(title + ": " + OneLine(text));
}

void TerminalPrompter::Information(const std::string& title, const std::string& text) {
  log_.AddLogLine(title + ": " + OneLine(text));
}

bool TerminalPrompter::Question(const std::string& title, const std::string& text) {
  log_.AddLogLine(title + ": " + OneLine(text));
  // Every question gets this second line and a false answer, whatever it asks.
  log_.AddLogLine("velmora-sync answers No; please do it by hand");
  return false;
}

}  // namespace velmora
