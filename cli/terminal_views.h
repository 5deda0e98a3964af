// How velmora-sync shows what the engine reports: log-sink lines on stdout as
// "HH:MM:SS  message", a login view that prints its tips, and a prompter that
// prints each box as a line and answers every question with No (so the clock
// is never changed).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "app/log_sink.h"
#include "app/login_view.h"
#include "app/prompter.h"
#include "platform/env.h"

namespace velmora {

// Writes to `out` (velmora-sync's standard output). Thread safe: lines from
// several threads never interleave.
class TerminalLogSink : public LogSink {
 public:
  TerminalLogSink(Env& env, FILE* out) : env_(env), out_(out) {}
  void AddLogLine(const std::string& line) override;

 private:
  Env& env_;
  FILE* out_;
  std::mutex mutex_;
};

class TerminalLoginView : public LoginView {
 public:
  explicit TerminalLoginView(LogSink& log) : log_(log) {}
  void SetLoginEnabled(bool) override {}
  void SetTips(const std::string& text) override;
  void Close(int result) override { result_ = result; }

  int result() const { return result_; }
  const std::string& tips() const { return tips_; }

 private:
  LogSink& log_;
  std::string tips_;
  int result_ = 0;
};

class TerminalPrompter : public Prompter {
 public:
  explicit TerminalPrompter(LogSink& log) : log_(log) {}
  void Warning(const std::string& title, const std::string& text) override;
  void Information(const std::string& title, const std::string& text) override;
  // Prints the question (the clock check names the difference) and says No.
  bool Question(const std::string& title, const std::string& text) override;

  // Whether a warning was shown: during a login, only a network failure
  // shows one.
  bool warned() const { return warned_; }

 private:
  LogSink& log_;
  bool warned_ = false;
};

}  // namespace velmora
