// CUpdateWnd: the updater's one window ("update_wnd.ui"). It forwards the
// clicks on "btn_start_update" and "closebtn" to the Updater and shows what
// the Updater reports: it is the Updater's ProgressView. "open_download_page"
// opens the download page in the desktop's browser.
//
// Threads: constructed, created and shown on the GUI thread. The
// ProgressView calls come from the window thread (check, clicks) and from
// the install thread; they are handed to the window thread and never wait.
// The destructor waits for the install thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/progress_view.h"
#include "platform/env.h"
#include "ui/window_impl_base.h"
#include "updater/updater.h"

namespace velmora {

inline constexpr char kUpdateWindowClass[] = "VelmoraUpdate";
inline constexpr char kUpdateWindowTitle[] = "软件更新 - Karvo订单同步助手";
// Private messages: refresh the log box from the log text; end the process
// at once (for outside callers; nothing here sends it).
inline constexpr int kLogChangedMessage = 0x401;
inline constexpr int kEndProcessMessage = 0x48A;
// Colour of the status line until the Updater sets one.
inline constexpr uint32_t kTipsColor = 0x666666;

class CUpdateWnd : public WindowImplBase, public ProgressView {
 public:
  // env and settings go to the Updater; command_line is the whole command
  // line (CommandLineText), read at initialisation.
  CUpdateWnd(Env& env, UpdaterSettings settings, std::string command_line);
  ~CUpdateWnd() override;

  std::string GetWindowClassName() const override { return kUpdateWindowClass; }
  std::string GetSkinFile() const override { return "update_wnd.ui"; }
  void InitWindow() override;
  void Notify(const Notification& msg) override;
  int64_t HandleCustomMessage(int message, int64_t wparam, int64_t lparam, bool& handled) override;

  // True when initialisation closed the window before it was shown: started
  // by the main program and nothing new to install.
  bool closed_at_start() const { return closed_at_start_; }
  Updater& updater() { return *updater_; }
  // Everything written to the log so far, each line ended by "\r\n".
  std::string log_text() const;

  // ProgressView.
  void SetTipsText(const std::string& text) override;
  void SetTipsColor(uint32_t rgb) override;
  void SetButtonText(const std::string& text) override;
  void SetButtonEnabled(bool enabled) override;
  void SetProgress(int percent) override;
  void AppendLog(const std::string& text) override;
  void OpenInstaller(const std::string& package_path) override;

 private:
  std::string download_page_;
  std::string command_line_;
  std::unique_ptr<Updater> updater_;
  bool closed_at_start_ = false;
  mutable std::mutex log_mutex_;
  std::string log_text_;
};

// velmora-update from start to end: the Qt application, the window (centred,
// modal), and the end of the process with code 0 when the window closes,
// without waiting for an install still under way.
int RunUpdateProgram(int argc, char** argv);

}  // namespace velmora
