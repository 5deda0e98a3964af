// A ProgressView that keeps everything it was shown, for the updater tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "updater/progress_view.h"

namespace velmora {

// Every setter appends its argument to its own list under one shared mutex, so an updater thread
// can report while the test thread reads. Every getter returns a copy taken under that same lock,
// so a test never holds a reference into a list that is still growing.
class RecordingView : public ProgressView {
 public:
  void SetTipsText(const std::string& text) override { Add(tips_, text); }
  void SetTipsColor(uint32_t rgb) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tips_colors_.push_back(rgb);
  }
  void SetButtonText(const std::string& text) override { Add(button_texts_, text); }
  void SetButtonEnabled(bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex_);
    button_enabled_.push_back(enabled);
  }
  void SetProgress(int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(percent);
  }
  void AppendLog(const std::string& text) override { Add(log_, text); }
  void OpenInstaller(const std::string& package_path) override { Add(installers_, package_path); }

  std::vector<std::string> tips() const { return Get(tips_); }
  // Copies the whole tips list first, then takes its last entry, and gives an empty string when
  // nothing has been shown yet.
  std::string last_tips() const {
    auto all = tips();
    return all.empty() ? std::string() : all.back();
  }
  std::vector<std::string> log() const { return Get(log_); }
  std::vector<std::string> button_texts() const { return Get(button_texts_); }
  std::vector<std::string> installers() const { return Get(installers_); }
  std::vector<uint32_t> tips_colors() const { return Get(tips_colors_); }
  std::vector<bool> button_enabled() const { return Get(button_enabled_); }
  std::vector<int> progress() const { return Get(progress_); }

 private:
  // Shared only by the string lists; the setters for colors, flags and percentages lock and push
  // on their own.
  void Add(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(text);
  }
  template <class T>
  std::vector<T> Get(const std::vector<T>& list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }

  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> tips_, log_, button_texts_, installers_;
  std::vector<uint32_t> tips_colors_;
  std::vector<bool> button_enabled_;
  std::vector<int> progress_;
};

}  // namespace velmora
