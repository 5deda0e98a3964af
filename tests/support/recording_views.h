// The one recording implementation of every interface through which the
// engine reaches a person (app/log_sink.h, login_view.h, prompter.h,
// auth_view.h, progress_view.h), for tests and benchmarks. Each keeps what it
// was shown, in order, and may be called from any thread; the prompter
// answers questions as the test tells it. Readers return copies.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/auth_view.h"
#include "app/log_sink.h"
#include "app/login_view.h"
#include "app/progress_view.h"
#include "app/prompter.h"
#include "platform/env.h"

namespace velmora {

// Keeps every line, with the env's tick count at the moment it was added when
// an env is set (0 otherwise).
class RecordingLogSink : public LogSink {
 public:
  RecordingLogSink() = default;
  explicit RecordingLogSink(Env* env) : env_(env) {}
  void set_env(Env* env);
  void AddLogLine(const std::string& line) override;

  std::vector<std::string> Lines() const;
  // Lines that contain `part`, in order.
  std::vector<std::string> Matching(const std::string& part) const;
  int Count(const std::string& part) const { return static_cast<int>(Matching(part).size()); }
  // The tick of the first line containing `part`; 0 when there is none.
  uint32_t TickOf(const std::string& part) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  Env* env_ = nullptr;
  std::vector<std::string> lines_;
  std::vector<uint32_t> ticks_;
};

class RecordingLoginView : public LoginView {
 public:
  void SetLoginEnabled(bool enabled) override;
  void SetTips(const std::string& text) override;
  void Close(int result) override;

  std::vector<bool> EnabledStates() const;
  std::vector<std::string> Tips() const;
  std::vector<int> ClosedWith() const;

 private:
  mutable std::mutex mutex_;
  std::vector<bool> enabled_states_;
  std::vector<std::string> tips_;
  std::vector<int> closed_with_;
};

// Every box is kept as "title|text". Questions are answered with the queued
// answers first, then with the default answer (No unless set).
class RecordingPrompter : public Prompter {
 public:
  void Warning(const std::string& title, const std::string& text) override;
  void Information(const std::string& title, const std::string& text) override;
  bool Question(const std::string& title, const std::string& text) override;

  void set_default_answer(bool yes);
  void QueueAnswer(bool yes);

  std::vector<std::string> Warnings() const;
  std::vector<std::string> Informations() const;
  std::vector<std::string> Questions() const;

 private:
  mutable std::mutex mutex_;
  bool default_answer_ = false;
  std::deque<bool> answers_;
  std::vector<std::string> warnings_;
  std::vector<std::string> informations_;
  std::vector<std::string> questions_;
};

// Keeps each call as one entry: "loading:TIPS", "tips:TIPS", "timer:MS",
// "external:URL", "hide". ReadCookies answers from set_cookies.
class RecordingAuthView : public AuthView {
 public:
  void ShowLoading(const std::string& tips) override;
  void SetLoadingTips(const std::string& tips) override;
  void StartAuthorizeTimer(uint32_t delay_ms) override;
  void OpenExternal(const std::string& url) override;
  void Hide() override;
  std::string ReadCookies(const std::string& domain) override;

  void set_cookies(const std::string& cookies);
  std::vector<std::string> Calls() const;

 private:
  void Add(std::string call);

  mutable std::mutex mutex_;
  std::string cookies_;
  std::vector<std::string> calls_;
};

class RecordingProgressView : public ProgressView {
 public:
  void SetTipsText(const std::string& text) override;
  void SetTipsColor(uint32_t rgb) override;
  void SetButtonText(const std::string& text) override;
  void SetButtonEnabled(bool enabled) override;
  void SetProgress(int percent) override;
  void AppendLog(const std::string& text) override;
  void OpenInstaller(const std::string& package_path) override;

  std::vector<std::string> Tips() const;
  // The latest status line; empty when none was shown.
  std::string LastTips() const;
  std::vector<std::string> Log() const;
  std::vector<std::string> ButtonTexts() const;
  std::vector<std::string> Installers() const;
  std::vector<uint32_t> TipsColors() const;
  std::vector<bool> ButtonEnabled() const;
  std::vector<int> Progress() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> tips_, log_, button_texts_, installers_;
  std::vector<uint32_t> tips_colors_;
  std::vector<bool> button_enabled_;
  std::vector<int> progress_;
};

}  // namespace velmora
