// ProgressView: what the updater core shows to the user. The update window
// implements it over its controls ("label_tips", "btn_start_update",
// "progress_download", "richedit_text"); tests use the one recorder in
// tests/support/recording_views.h.
//
// Threads: the core calls it from the window thread (check, clicks) and from
// the install thread (download, install); an implementation hands the changes
// to its own thread and returns without waiting for them. Texts are UTF-8.
// Ownership: the window owns the view; the Updater borrows it and the view
// must outlive the Updater and its install thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

class ProgressView {
 public:
  virtual ~ProgressView() = default;

  // The status line.
  virtual void SetTipsText(const std::string& text) = 0;
  // Colour of the status line as 0xRRGGBB.
  virtual void SetTipsColor(uint32_t rgb) = 0;
  // The one action button ("检测更新", "立即更新", "更新成功！").
  virtual void SetButtonText(const std::string& text) = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;
  // Download progress in percent, 0 to 100.
  virtual void SetProgress(int percent) = 0;
  // Appends one line to the log (the view adds the line break).
  virtual void AppendLog(const std::string& text) = 0;
  // The downloaded package is not a zip: open it with the desktop's default
  // handler and end the updater.
  virtual void OpenInstaller(const std::string& package_path) = 0;
};

}  // namespace velmora
