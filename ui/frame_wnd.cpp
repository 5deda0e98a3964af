/*
 * Implements the main window. Initialisation builds the child windows, menus and tray icon, and
 * everything else routes clicks, menu commands and private messages. A 5-second timer polls the
 * authorization state into the login button. On each tick it also tries to return the data
 * folder's lock once sync has fully stopped. Log lines from any thread enter a mutex-guarded queue
 * that the window thread drains into the table in time-boxed slices. Destruction stops the
 * hand-over, drops the child windows and sets the closing event. It then joins the clear workers
 * before destroying the supervisor.
 */
#include "ui/frame_wnd.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <algorithm>

#include "app/app_context.h"
#include "app/instance_socket.h"
#include "common/text.h"
#include "common/time_text.h"
#include "ui/exit_wnd.h"
#include "ui/html_engine.h"
#include "ui/message_box.h"
#include "ui/order_report_wnd.h"
#include "ui/shell_open.h"
#include "ui/single_instance.h"
#include "ui/startup.h"
#include "ui/taobao_auth_wnd.h"

namespace velmora {
namespace {

// A slice of the window thread's turn spent on queued log lines before it
// goes back to painting and input.
constexpr int kLogSliceMs = 4;
// Lines moved out of the queue per lock.
constexpr size_t kLogBatch = 64;

constexpr char kInfoIcon[] = ":/skin/System/info.png";
constexpr char kOkIcon[] = ":/skin/System/ok.png";

// Stores the command id on the action. OnMenuCommand reads it back from the triggered action, so
// one connection per menu serves every entry.
QAction* AddCommand(QMenu& menu, int command, const char* text) {
  QAction* action = menu.addAction(QString::fromUtf8(text));
  action->setData(command);
  return action;
}

}  // namespace

CFrameWnd::CFrameWnd()
    : env_(*App().env),
      closing_(env_.NewEvent(true, false)),
      data_folder_lock_(App().data_dir),
      supervisor_(std::make_unique<SyncSupervisor>(env_, *this)) {}

CFrameWnd::~CFrameWnd() {
  // Workers may be waiting to hand something to this window: release them
  // before waiting for them.
  hand_over().Stop();
  report_window_.reset();
  // Before the supervisor: a finished authorization wakes its session loop.
  auth_window_.reset();
  // Setting closing_ ends the delay of any clear worker still waiting, so it returns without
  // clearing and the join below finishes promptly.
  closing_->Set();
  for (std::thread& thread : clear_threads_) env_.JoinThread(thread);
  supervisor_.reset();
  if (tray_icon_) tray_icon_->hide();
}

void CFrameWnd::InitWindow() {
  SetIcon(kProgramIcon);
  CheckHtmlEngine();

  // Made before the report window, which is given a reference to it.
  prompter_ = std::make_unique<QtPrompter>(hand_over());
  // Chromium starts only when the window is first shown.
  auth_window_ = std::make_unique<CTaobaoAuthWnd>(
      [supervisor = supervisor_.get()] { supervisor->WakeSessionLoop(); });
  // A window that cannot be created is dropped, which is why every later use checks for null
  // first.
  if (auth_window_->Create(nullptr, "淘宝联盟授权")) {
    auth_window_->CenterWindow();
  } else {
    auth_window_.reset();
  }
  report_window_ = std::make_unique<COrderReportWnd>(env_, *prompter_);
  if (report_window_->Create(nullptr, "订单报表查询")) {
    report_window_->CenterWindow();
  } else {
    report_window_.reset();
  }

  tray_menu_ = std::make_unique<QMenu>();
  AddCommand(*tray_menu_, kTrayShow, "显示");
  AddCommand(*tray_menu_, kTrayQuit, "退出");
  more_menu_ = std::make_unique<QMenu>();
  AddCommand(*more_menu_, kMoreBossLogin, "管理后台登录");
  AddCommand(*more_menu_, kMoreAgentLogin, "下级代理登录");
  AddCommand(*more_menu_, kMoreOpenDataDir, "打开配置目录");
  AddCommand(*more_menu_, kMoreClearOrders, "清空本地订单数据");
  AddCommand(*more_menu_, kMoreTutorial, "查看教程");
  AddCommand(*more_menu_, kMoreWebSite, "软件官网");
  for (QMenu* menu : {tray_menu_.get(), more_menu_.get()}) {
    QObject::connect(menu, &QMenu::triggered, GetWidget(),
                     [this](QAction* action) { OnMenuCommand(action->data().toInt()); });
  }

  tray_icon_ = std::make_unique<QSystemTrayIcon>(QIcon(":/skin/icon.png"));
  tray_icon_->setToolTip(QString::fromUtf8("Karvo订单同步助手"));
  // Tray activations become the same private message that HandleCustomMessage processes, with the
  // mouse message as lparam. Other activation reasons are ignored.
  QObject::connect(tray_icon_.get(), &QSystemTrayIcon::activated, GetWidget(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) {
                       PostMessage(kTrayIconMessage, 0, kLeftButtonDown);
                     } else if (reason == QSystemTrayIcon::Context) {
                       PostMessage(kTrayIconMessage, 0, kRightButtonDown);
                     }
                   });

  list_log_ = FindControl<QTableWidget>("list_log");
  btn_show_taobao_auth_ = FindControl<QPushButton>("btn_show_taobao_auth");
  label_almm_member_info_ = FindControl("label_almm_member_info");
  morebtn_ = FindControl("morebtn");
  box_qrcode_ = FindControl("box_qrcode");
  if (QWidget* test = FindControl("btn_test")) test->hide();
  if (list_log_) list_log_->horizontalHeader()->setMinimumSectionSize(100);

  SetText("label_frame_title", FormatText("Karvo分佣系统-订单同步助手 V%s", AppContext::version));
  // The stop button stays off until a start. The authorization button waits, disabled, until a
  // poll finds a different state.
  SetEnabled("btn_stop_upload", false);
  SetText("btn_show_taobao_auth", "请等待");
  SetEnabled("btn_show_taobao_auth", false);
  SetTimer(kAuthPollTimer, kAuthPollMs);
  // A second start of the program asks this window to show itself.
  instance_listener_ = std::make_unique<InstanceListener>(
      GetWindowClassName(), [this](int message) { PostMessage(message); });
  // When data_mode is 2, a clear of local orders is scheduled right away, without the confirmation
  // the menu command asks for.
  if (App().data_mode == 2) StartClearLocalOrders();
}

void CFrameWnd::CheckHtmlEngine() {
  int version = HtmlEngineMajorVersion();
  // 0: the program folder holds no browser engine to load. There is nothing
  // to upgrade; asking would offer the upgrade and quit on Yes.
  if (version == 0 || version >= 8) return;
  if (!ShowMessageBox(BoxKind::kQuestion, "IE浏览器内核版本过低",
                      FormatText("您的IE%d版本过低，是否前往升级IE8浏览器？", version))) {
    return;
  }
  ShellOpen(App().services.web_search + "?q=" + UrlEncode("升级IE8"));
  // Initialisation completes; the modal run ends as soon as it starts.
  hand_over().Post([this] { Quit(); });
}

void CFrameWnd::Notify(const Notification& msg) {
  if (msg.type != "click") {
    WindowImplBase::Notify(msg);
    return;
  }
  const std::string& name = msg.sender_name;
  const ServiceEndpoints& services = App().services;
  if (name == "closebtn") {
    // Result 1 hides to the tray, 2 quits, and 0 (dialog closed) leaves the window as it is.
    int result = RunExitDialog(this);
    if (result == 1) ShowTrayIcon();
    if (result == 2) Quit();
    return;
  }
  if (name == "btn_test") {
    std::string caption = Int64ToText(App().user_id) + "_alimama_member_id";
    ShowMessageBox(BoxKind::kPlain, caption, caption);
  } else if (name == "btn_qrcode_boss") {
    ShellOpen(services.partner_site + "/boss");
  } else if (name == "btn_qrcode_partner") {
    ShellOpen(services.partner_site);
  } else if (name == "morebtn" && morebtn_ && more_menu_) {
    GetWidget()->activateWindow();
    more_menu_->popup(morebtn_->mapToGlobal(morebtn_->rect().bottomLeft()));
  } else if (name == "btn_show_taobao_auth") {
    ShowAuthWindow();
  } else if (name == "btn_show_qrcode") {
    // raise keeps the box above sibling widgets that overlap it.
    SetVisible("box_qrcode", true);
    if (box_qrcode_) box_qrcode_->raise();
  } else if (name == "btn_close_qrcode") {
    SetVisible("box_qrcode", false);
  } else if (name == "btn_show_order_report") {
    ShowReportWindow();
  } else if (name == "btn_start_upload") {
    StartSyncClicked();
  } else if (name == "btn_stop_upload") {
    StopSyncClicked();
  } else {
    // The system buttons (minimise, maximise, restore).
    WindowImplBase::Notify(msg);
  }
}

// Shows a box and stops unless the session is authorised and has a member id. Otherwise it takes
// the data-folder lock, unless the previous run still holds it. Only then does it switch the
// buttons and start the supervisor, adding the count it reports to the running total.
void CFrameWnd::StartSyncClicked() {
  SessionSnapshot session = App().Session();
  if (session.state != SessionState::kAuthorised) {
    ShowMessageBox(BoxKind::kInformation, "未登录联盟授权",
                   "您还未登录联盟授权，无法同步订单数据!\r\n请在左下角登录联盟授权");
    return;
  }
  if (session.alimama_member_id == 0) {
    ShowMessageBox(BoxKind::kInformation, "未设置联盟ID",
                   "您还未设置联盟会员ID，无法同步订单数据!\r\n"
                   "请在左下角再次登录联盟授权自动获取联盟ID");
    return;
  }
  // Threads still ending after a stop keep the folder; a new start goes on
  // with it.
  if (!sync_holds_data_folder_) {
    std::string detail;
    const FileLock::Result taken = data_folder_lock_.Acquire(detail);
    if (taken != FileLock::Result::kAcquired) {
      ShowMessageBox(BoxKind::kInformation, "数据目录正在使用",
                     DataFolderRefusal(taken, detail, "无法同步订单数据"));
      return;
    }
    sync_holds_data_folder_ = true;
  }
  SetEnabled("btn_start_upload", false);
  SetEnabled("btn_stop_upload", true);
  sync_on_ = true;
  sync_threads_started_ += supervisor_->StartSync();
}

// Stop only signals the supervisor. The lock is returned here only if both threads have already
// ended; otherwise every timer tick tries again.
void CFrameWnd::StopSyncClicked() {
  SetEnabled("btn_start_upload", true);
  SetEnabled("btn_stop_upload", false);
  sync_on_ = false;
  supervisor_->StopSync();
  ReleaseDataFolderAfterSync();
}

void CFrameWnd::ReleaseDataFolderAfterSync() {
  const SyncControl& control = supervisor_->control();
  // Keeps the lock while the user has sync switched on or either thread still runs.
  if (!sync_holds_data_folder_ || sync_on_ || control.backfill_running ||
      control.realtime_running) {
    return;
  }
  data_folder_lock_.Release();
  sync_holds_data_folder_ = false;
}

std::string CFrameWnd::DataFolderRefusal(FileLock::Result result, const std::string& detail,
                                         const std::string& what) const {
  // For a busy folder the box names the holder; any other failure shows the lock's own detail
  // text.
  if (result == FileLock::Result::kBusy) {
    return FormatText("数据目录 %s 正由 %s 使用，%s!\r\n请等它结束后再试", App().data_dir,
                      DescribeLockHolder(detail), what);
  }
  return FormatText("无法锁定数据目录（%s），%s!", detail, what);
}

void CFrameWnd::ShowAuthWindow() {
  if (auth_window_) auth_window_->ShowAuthWindow(true);
}

void CFrameWnd::ShowReportWindow() {
  if (report_window_) report_window_->ShowWindow(true, true);
}

void CFrameWnd::OnMenuCommand(int command) {
  const AppContext& app = App();
  switch (command) {
    case kTrayShow:
      ShowFromTray();
      break;
    case kTrayQuit:
      Quit();
      break;
    case kMoreBossLogin:
      ShellOpen(app.services.partner_site + "/boss");
      break;
    case kMoreAgentLogin:
      ShellOpen(app.services.partner_site);
      break;
    case kMoreOpenDataDir:
      ShellOpen(app.data_dir);
      break;
    case kMoreClearOrders:
      if (ShowMessageBox(BoxKind::kQuestion, "清空",
                         "如非确切需要，请勿轻易清空数据,否则可能导致数据变更。\r\n\r\n"
                         "确认清空本地的所有所有订单数据吗？")) {
        StartClearLocalOrders();
      }
      break;
    case kMoreTutorial:
      ShellOpen(app.services.maker_site + "/help/?name=partner");
      break;
    case kMoreWebSite:
      ShellOpen(app.services.product_site + "?f=more-menu");
      break;
    default:
      break;
  }
}

int64_t CFrameWnd::HandleCustomMessage(int message, int64_t wparam, int64_t lparam, bool& handled) {
  // Timer ticks fall through to the base handler with handled left unset.
  if (message == kTimerMessage && wparam == kAuthPollTimer) {
    PollAuthState();
    ReleaseDataFolderAfterSync();
  } else if (message == kCloseMessage) {
    // The updater of this program folder is about to replace it; the
    // listener passes on no other folder's request.
    handled = true;
    Quit();
    return 0;
  } else if (message == kTrayIconMessage) {
    handled = true;
    if (lparam == kLeftButtonDown) {
      ShowFromTray();
    } else if (lparam == kRightButtonDown && tray_menu_) {
      GetWidget()->activateWindow();
      // Bottom-right corner at the cursor, as tray menus open.
      QPoint at =
          QCursor::pos() - QPoint(tray_menu_->sizeHint().width(), tray_menu_->sizeHint().height());
      tray_menu_->popup(at);
    }
    return 0;
  } else if (message == kShowMainWindowMessage) {
    handled = true;
    ShowWindow(true, true);
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

bool CFrameWnd::KeyDown(int) { return false; }

void CFrameWnd::PollAuthState() {
  if (!btn_show_taobao_auth_) return;
  QPushButton* button = btn_show_taobao_auth_;
  // The button's "user_data" property stores the last state shown, as a number; an unset property
  // reads as 0. The button is restyled only when the polled state differs.
  int shown = button->property("user_data").toString().toInt();
  // The supervisor logs the state's line when it changes.
  const SessionState state = supervisor_->CheckSessionState();
  if (shown == static_cast<int>(state)) return;
  button->setProperty("user_data", QString::number(static_cast<int>(state)));
  const bool authorised = state == SessionState::kAuthorised;
  const bool not_authorised = state == SessionState::kNotAuthorised;
  button->setIcon(QIcon(authorised ? kOkIcon : kInfoIcon));
  button->setText(QString::fromUtf8(authorised       ? "已登录"
                                    : not_authorised ? "登录联盟"
                                                     : "请等待"));
  // Clickable only when authorised or not authorised; every other state shows the waiting text,
  // disabled.
  button->setEnabled(authorised || not_authorised);
  SessionSnapshot session = App().Session();
  // Only on a tick where the state changed, as the member id comes with it.
  if (session.alimama_member_id != 0 && label_almm_member_info_) {
    QString id = QString::number(session.alimama_member_id);
    // The label's own user_data keeps the id it last showed, so the text is rewritten only when
    // the id changes.
    if (label_almm_member_info_->property("user_data").toString() != id) {
      label_almm_member_info_->setProperty("user_data", id);
      SetWidgetText(label_almm_member_info_,
                    ToQt(FormatText("联盟账户ID：%lld", session.alimama_member_id)));
    }
  }
}

void CFrameWnd::ShowTrayIcon() {
  if (tray_icon_) tray_icon_->show();
  ShowWindow(false);
}

void CFrameWnd::ShowFromTray() {
  if (tray_icon_) tray_icon_->hide();
  ShowWindow(true, true);
}

// The tray icon is hidden first so none is left behind. Close(0) ends the modal run with 0.
void CFrameWnd::Quit() {
  if (tray_icon_) tray_icon_->hide();
  Close(0);
}

void CFrameWnd::StartClearLocalOrders() {
  // Each clear gets its own thread, which is kept until destruction joins it; repeated clears add
  // more threads.
  clear_threads_.push_back(env_.StartThread([this] { ClearLocalOrdersThread(); }));
}

// Runs on a worker thread. It waits kClearDelayMs unless the window closes, then takes the
// data-folder lock, clears the current user's orders and returns the lock. A refused lock is
// reported through the prompter, which is built on the window's hand-over.
void CFrameWnd::ClearLocalOrdersThread() {
  // The window closing ends the wait; nothing is cleared then.
  if (closing_->Wait(kClearDelayMs)) return;
  AddLog("开始清空本地数据");
  std::string detail;
  const FileLock::Result taken = data_folder_lock_.Acquire(detail);
  if (taken != FileLock::Result::kAcquired) {
    AddLog("本地数据清空失败");
    prompter_->Information("数据目录正在使用",
                           DataFolderRefusal(taken, detail, "本地订单数据没有清空"));
    return;
  }
  AppContext& app = App();
  if (app.order_store && app.order_store->ClearOrders(app.user_id)) {
    AddLog("本地数据清空完毕");
  } else {
    AddLog("本地数据清空失败");
  }
  data_folder_lock_.Release();
}

// The line is queued under the mutex, and a drain is posted only if none is pending, so a burst
// from workers costs one posted task. On the window thread the flag is still set, and the
// unbounded drain below clears it when it empties the queue. A drain posted earlier then finds
// nothing left.
void CFrameWnd::AddLogLine(const std::string& line) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    pending_lines_.push_back(line);
    if (!drain_posted_) drain_posted_ = post = true;
  }
  if (hand_over().IsWindowThread()) {
    DrainLog(0);
  } else if (post) {
    hand_over().Post([this] { DrainLog(kLogSliceMs); });
  }
}

// Each round moves at most kLogBatch lines out under the lock and appends them after releasing it,
// so writers wait only for the move. A budget of 0 runs until the queue is empty. A positive
// budget stops once the time is spent, leaving the remaining lines queued.
void CFrameWnd::DrainLog(int budget_ms) {
  QElapsedTimer timer;
  timer.start();
  // The list follows new lines when it showed the last row; it is scrolled
  // once, at the end of the slice, rather than after every batch.
  bool follow = false;
  std::vector<std::string> batch;
  for (;;) {
    batch.clear();
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      if (pending_lines_.empty()) {
        drain_posted_ = false;
        break;
      }
      if (budget_ms > 0 && timer.elapsed() >= budget_ms) {
        // The flag stays set: this drain carries on in a later turn.
        hand_over().Post([this, budget_ms] { DrainLog(budget_ms); });
        break;
      }
      while (!pending_lines_.empty() && batch.size() < kLogBatch) {
        batch.push_back(std::move(pending_lines_.front()));
        pending_lines_.pop_front();
      }
    }
    if (list_log_ && !follow) {
      QScrollBar* bar = list_log_->verticalScrollBar();
      // Whether to follow is decided once, from the scroll position before the first batch is
      // added.
      follow = bar->value() == bar->maximum();
    }
    AppendLogRows(batch);
  }
  // follow can only be true when list_log_ exists.
  if (follow) list_log_->scrollToBottom();
}

// Adds lines in chunks that never take the list past kMaxLogRows + 1 rows. With 995 rows and 10
// lines, 6 are added (reaching 1001); the list now holds more than 1000, so it is emptied and the
// other 4 start at row 0. Each row gets a timestamp cell and the text cut to kMaxLogLineChars,
// each with a leading space.
void CFrameWnd::AppendLogRows(const std::vector<std::string>& lines) {
  if (!list_log_) return;
  size_t next = 0;
  while (next < lines.size()) {
    if (list_log_->rowCount() > kMaxLogRows) list_log_->setRowCount(0);
    // The rows the list takes before the next line empties it, added at once.
    int row = list_log_->rowCount();
    size_t take = std::min(lines.size() - next, static_cast<size_t>(kMaxLogRows + 1 - row));
    list_log_->setRowCount(row + static_cast<int>(take));
    for (size_t k = 0; k < take; ++k, ++row) {
      QString text = ToQt(lines[next + k]);
      if (text.size() > kMaxLogLineChars) text.truncate(kMaxLogLineChars);
      list_log_->setItem(row, 0, new QTableWidgetItem(ToQt(" " + NowTimeText(env_))));
      list_log_->setItem(row, 1, new QTableWidgetItem(" " + text));
    }
    next += take;
  }
}

}  // namespace velmora
