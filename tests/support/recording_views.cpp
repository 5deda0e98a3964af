#include "support/recording_views.h"

namespace velmora {

namespace {

template <class T>
void Push(std::mutex& mutex, std::vector<T>& list, T value) {
  std::lock_guard<std::mutex> lock(mutex);
  list.push_back(std::move(value));
}

template <class T>
std::vector<T> Copy(std::mutex& mutex, const std::vector<T>& list) {
  std::lock_guard<std::mutex> lock(mutex);
  return list;
}

}  // namespace

void RecordingLogSink::set_env(Env* env) {
  std::lock_guard<std::mutex> lock(mutex_);
  env_ = env;
}

void RecordingLogSink::AddLogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
  ticks_.push_back(env_ ? env_->TickCount() : 0);
}

std::vector<std::string> RecordingLogSink::Lines() const { return Copy(mutex_, lines_); }

std::vector<std::string> RecordingLogSink::Matching(const std::string& part) const {
  std::vector<std::string> found;
  for (const std::string& line : Lines()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

uint32_t RecordingLogSink::TickOf(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].find(part) != std::string::npos) return ticks_[i];
  }
  return 0;
}

void RecordingLogSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  ticks_.clear();
}

void RecordingLoginView::SetLoginEnabled(bool enabled) { Push(mutex_, enabled_states_, enabled); }
void RecordingLoginView::SetTips(const std::string& text) { Push(mutex_, tips_, text); }
void RecordingLoginView::Close(int result) { Push(mutex_, closed_with_, result); }
std::vector<bool> RecordingLoginView::EnabledStates() const {
  return Copy(mutex_, enabled_states_);
}
std::vector<std::string> RecordingLoginView::Tips() const { return Copy(mutex_, tips_); }
std::vector<int> RecordingLoginView::ClosedWith() const { return Copy(mutex_, closed_with_); }

void RecordingPrompter::Warning(const std::string& title, const std::string& text) {
  Push(mutex_, warnings_, title + "|" + text);
}
void RecordingPrompter::Information(const std::string& title, const std::string& text) {
  Push(mutex_, informations_, title + "|" + text);
}
bool RecordingPrompter::Question(const std::string& title, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  questions_.push_back(title + "|" + text);
  if (answers_.empty()) return default_answer_;
  bool answer = answers_.front();
  answers_.pop_front();
  return answer;
}
void RecordingPrompter::set_default_answer(bool yes) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_answer_ = yes;
}
void RecordingPrompter::QueueAnswer(bool yes) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(yes);
}
std::vector<std::string> RecordingPrompter::Warnings() const { return Copy(mutex_, warnings_); }
std::vector<std::string> RecordingPrompter::Informations() const {
  return Copy(mutex_, informations_);
}
std::vector<std::string> RecordingPrompter::Questions() const { return Copy(mutex_, questions_); }

void RecordingAuthView::Add(std::string call) { Push(mutex_, calls_, std::move(call)); }
void RecordingAuthView::ShowLoading(const std::string& tips) { Add("loading:" + tips); }
void RecordingAuthView::SetLoadingTips(const std::string& tips) { Add("tips:" + tips); }
void RecordingAuthView::StartAuthorizeTimer(uint32_t delay_ms) {
  Add("timer:" + std::to_string(delay_ms));
}
void RecordingAuthView::OpenExternal(const std::string& url) { Add("external:" + url); }
void RecordingAuthView::Hide() { Add("hide"); }
std::string RecordingAuthView::ReadCookies(const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  return cookies_;
}
void RecordingAuthView::set_cookies(const std::string& cookies) {
  std::lock_guard<std::mutex> lock(mutex_);
  cookies_ = cookies;
}
std::vector<std::string> RecordingAuthView::Calls() const { return Copy(mutex_, calls_); }

void RecordingProgressView::SetTipsText(const std::string& text) { Push(mutex_, tips_, text); }
void RecordingProgressView::SetTipsColor(uint32_t rgb) { Push(mutex_, tips_colors_, rgb); }
void RecordingProgressView::SetButtonText(const std::string& text) {
  Push(mutex_, button_texts_, text);
}
void RecordingProgressView::SetButtonEnabled(bool enabled) {
  Push(mutex_, button_enabled_, enabled);
}
void RecordingProgressView::SetProgress(int percent) { Push(mutex_, progress_, percent); }
void RecordingProgressView::AppendLog(const std::string& text) { Push(mutex_, log_, text); }
void RecordingProgressView::OpenInstaller(const std::string& package_path) {
  Push(mutex_, installers_, package_path);
}
std::vector<std::string> RecordingProgressView::Tips() const { return Copy(mutex_, tips_); }
std::string RecordingProgressView::LastTips() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tips_.empty() ? std::string() : tips_.back();
}
std::vector<std::string> RecordingProgressView::Log() const { return Copy(mutex_, log_); }
std::vector<std::string> RecordingProgressView::ButtonTexts() const {
  return Copy(mutex_, button_texts_);
}
std::vector<std::string> RecordingProgressView::Installers() const {
  return Copy(mutex_, installers_);
}
std::vector<uint32_t> RecordingProgressView::TipsColors() const {
  return Copy(mutex_, tips_colors_);
}
std::vector<bool> RecordingProgressView::ButtonEnabled() const {
  return Copy(mutex_, button_enabled_);
}
std::vector<int> RecordingProgressView::Progress() const { return Copy(mutex_, progress_); }

}  // namespace velmora
