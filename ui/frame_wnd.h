// CFrameWnd: the main window, shown after a successful login and run modally
// by start-up until the user quits. It shows the affiliate member id and the
// authorization state (polled every 5 s), the log list that the sync threads
// write to, and switches sync on and off; the "more" menu, the QR box, the
// tray icon and the exit dialog hang off it.
//
// The log: CFrameWnd is the desktop program's LogSink. AddLogLine may be
// called from any thread, the window thread included, and never waits for
// the window thread: the line joins one queue (in the order callers reach
// it) that the window thread empties into the list in short slices, so a
// flood of lines cannot freeze the window and a caller holding a lock the
// window thread needs cannot deadlock it. A call on the window thread adds
// its line, and every line queued before it, at once. The list holds at most
// 1001 rows; the next line empties it first.
//
// Quitting (the tray's "退出", the exit dialog's quit choice, the browser
// engine prompt) ends the modal run with 0.
//
// Sync: the window owns the sync supervisor (sync/sync_supervisor.h) that
// velmora-sync drives too; the start and stop buttons and the authorization
// timer call it. Start-up starts its session loop. While sync runs (from the
// start click until both threads have ended after a stop) and while local
// orders are cleared, the window holds the data folder's lock
// (sync/data_folder_lock.h); when velmora-sync holds it, a box names the
// holder and nothing starts.
//
// The authorization window (ui/taobao_auth_wnd.h) is made, hidden, at
// initialisation and shown by "登录联盟"; a finished authorization wakes the
// supervisor's session loop. The updater's close request for this program
// folder, over the instance socket, quits as the tray's "退出" does.
//
// Threads: everything but AddLogLine runs on the window thread. The window
// owns the supervisor and the clear workers and stops and joins them on
// destruction.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/log_sink.h"
#include "platform/env.h"
#include "sync/data_folder_lock.h"
#include "sync/sync_supervisor.h"
#include "ui/startup.h"
#include "ui/window_impl_base.h"

class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;

namespace velmora {

class COrderReportWnd;
class CTaobaoAuthWnd;
class InstanceListener;
class QtPrompter;

class CFrameWnd : public WindowImplBase, public LogSink {
 public:
  // Private messages.
  static constexpr int kTrayIconMessage = 1825;  // lparam: the mouse message
  static constexpr int kLeftButtonDown = 513;
  static constexpr int kRightButtonDown = 516;

  // Menu commands (tray menu, then the "more" menu).
  static constexpr int kTrayShow = kShowMainWindowMessage;
  static constexpr int kTrayQuit = 1827;
  static constexpr int kMoreBossLogin = 1844;
  static constexpr int kMoreAgentLogin = 1845;
  static constexpr int kMoreOpenDataDir = 1846;
  static constexpr int kMoreClearOrders = 1847;
  static constexpr int kMoreTutorial = 1848;
  static constexpr int kMoreWebSite = 1849;

  static constexpr int kAuthPollTimer = 1;
  static constexpr int kAuthPollMs = 5000;
  // The list is emptied when a line arrives while it holds more than this.
  static constexpr int kMaxLogRows = 1000;
  // Longer lines are cut to this many characters.
  static constexpr int kMaxLogLineChars = 2097151;
  // How long the clear worker waits before it empties the order table.
  static constexpr uint32_t kClearDelayMs = 3000;

  CFrameWnd();
  ~CFrameWnd() override;

  std::string GetWindowClassName() const override { return "VelmoraFrame"; }
  std::string GetSkinFile() const override { return "frame_wnd.ui"; }
  void InitWindow() override;
  void Notify(const Notification& msg) override;
  int64_t HandleCustomMessage(int message, int64_t wparam, int64_t lparam, bool& handled) override;
  // Return and Escape do nothing on the main window.
  bool KeyDown(int key) override;

  void AddLogLine(const std::string& line) override;

  // Shows the tray icon and hides the window.
  void ShowTrayIcon();

  // What tests and the screenshot step look at.
  QSystemTrayIcon* tray_icon() const { return tray_icon_.get(); }
  QMenu* tray_menu() const { return tray_menu_.get(); }
  QMenu* more_menu() const { return more_menu_.get(); }
  // Start-up starts its session loop; tests look at its sync control.
  SyncSupervisor& supervisor() { return *supervisor_; }
  // Sync threads started over the window's life.
  int sync_threads_started() const { return sync_threads_started_; }
  // The authorization window; null when it could not be made.
  CTaobaoAuthWnd* auth_window() const { return auth_window_.get(); }

 private:
  void OnMenuCommand(int command);
  void StartSyncClicked();
  void StopSyncClicked();
  void PollAuthState();
  void ShowFromTray();
  void Quit();
  void CheckHtmlEngine();
  void ShowAuthWindow();
  void ShowReportWindow();
  void StartClearLocalOrders();
  void ClearLocalOrdersThread();
  // Gives the data folder back once sync is off and both threads have ended.
  void ReleaseDataFolderAfterSync();
  // The box's text when the data folder could not be taken for `what`.
  std::string DataFolderRefusal(FileLock::Result result, const std::string& detail,
                                const std::string& what) const;
  // Moves queued lines into the list; with a budget, yields to the event
  // loop after budget_ms and carries on in a later turn.
  void DrainLog(int budget_ms);
  void AppendLogRows(const std::vector<std::string>& lines);

  Env& env_;
  std::unique_ptr<Event> closing_;  // set when the window goes away
  DataFolderLock data_folder_lock_;
  std::unique_ptr<SyncSupervisor> supervisor_;
  int sync_threads_started_ = 0;
  bool sync_on_ = false;                 // between a start and a stop click
  bool sync_holds_data_folder_ = false;  // window thread only
  std::vector<std::thread> clear_threads_;

  QTableWidget* list_log_ = nullptr;
  QPushButton* btn_show_taobao_auth_ = nullptr;
  QWidget* label_almm_member_info_ = nullptr;
  QWidget* morebtn_ = nullptr;
  QWidget* box_qrcode_ = nullptr;
  std::unique_ptr<QMenu> tray_menu_;
  std::unique_ptr<QMenu> more_menu_;
  std::unique_ptr<QSystemTrayIcon> tray_icon_;
  std::unique_ptr<InstanceListener> instance_listener_;
  std::unique_ptr<QtPrompter> prompter_;  // the report window's and the clear worker's boxes
  std::unique_ptr<CTaobaoAuthWnd> auth_window_;
  std::unique_ptr<COrderReportWnd> report_window_;

  std::mutex log_mutex_;
  std::deque<std::string> pending_lines_;  // guarded by log_mutex_
  bool drain_posted_ = false;              // guarded by log_mutex_
};

}  // namespace velmora
