// The main window on real widgets: its first state, the log list, the
// authorization poll, the tray, the updater's close request, sync start and
// stop against the sandbox, the clearing of local orders, and the data
// folder shared with a real velmora-sync.
#include "ui/frame_wnd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/instance_socket.h"
#include "common/text.h"
#include "platform/fake_env.h"
#include "platform/file_lock.h"
#include "qt_app.h"
#include "support/child_process.h"
#include "support/order_lines.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "sync/data_folder_lock.h"
#include "ui/html_engine.h"
#include "ui/message_box.h"
#include "ui/shell_open.h"
#include "ui/single_instance.h"

namespace velmora {
namespace {

constexpr int64_t kUserId = 10001;

class FrameWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    ResetAppForTest();
    AppContext& app = App();
    app.env = &env_;
    InitializeAppContext(app, "velmora-test");
    app.user_id = kUserId;
  }

  void TearDown() override {
    window_.reset();
    ResetAppForTest();
  }

  CFrameWnd& Open() {
    window_ = std::make_unique<CFrameWnd>();
    EXPECT_TRUE(window_->Create(nullptr, "Karvo分销系统"));
    return *window_;
  }

  QTableWidget& LogList() { return *window_->FindControl<QTableWidget>("list_log"); }

  // The second column of every row, without the leading space.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    QTableWidget& list = LogList();
    for (int row = 0; row < list.rowCount(); ++row) {
      lines.push_back(FromQt(list.item(row, 1)->text().mid(1)));
    }
    return lines;
  }

  QPushButton& Button(const char* name) { return *window_->FindControl<QPushButton>(name); }

  void Tick() { window_->SendMessage(kTimerMessage, CFrameWnd::kAuthPollTimer); }

  static void Trigger(QMenu& menu, int command) {
    for (QAction* action : menu.actions()) {
      if (action->data().toInt() == command) action->trigger();
    }
  }

  void SetSession(int32_t state, int64_t member_id) {
    SessionSnapshot session = App().Session();
    session.state = SessionState(state);
    session.alimama_member_id = member_id;
    App().SetSession(session);
  }

  TempDir dir_;
  ScopedEnvVar data_var_{"VELMORA_DATA_DIR", dir_.File("data/")};
  ScopedEnvVar registry_var_{"VELMORA_REGISTRY_FILE", dir_.File("registry")};
  // The instance socket lives here.
  ScopedEnvVar tmp_var_{"TMPDIR", dir_.path()};
  FakeEnv env_{LocalTime{2026, 5, 20, 14, 3, 9, 0, 3}};
  std::unique_ptr<CFrameWnd> window_;
};

TEST_F(FrameWndTest, OpensWithSyncOffAndTheAuthorizationButtonWaiting) {
  CFrameWnd& window = Open();
  EXPECT_EQ(window.Text("label_frame_title"), "Karvo分佣系统-订单同步助手 V1.29");
  EXPECT_EQ(window.Text("label_almm_member_info"), "联盟账户ID：无");
  EXPECT_TRUE(window.FindControl("btn_test")->isHidden());
  EXPECT_TRUE(window.FindControl("box_qrcode")->isHidden());
  EXPECT_TRUE(Button("btn_start_upload").isEnabled());
  EXPECT_FALSE(Button("btn_stop_upload").isEnabled());
  EXPECT_EQ(Button("btn_show_taobao_auth").text(), QString::fromUtf8("请等待"));
  EXPECT_FALSE(Button("btn_show_taobao_auth").isEnabled());
  EXPECT_EQ(LogList().rowCount(), 0);

  std::vector<std::pair<int, std::string>> menu;
  for (QMenu* m : {window.tray_menu(), window.more_menu()}) {
    for (QAction* action : m->actions()) {
      menu.emplace_back(action->data().toInt(), FromQt(action->text()));
    }
  }
  std::vector<std::pair<int, std::string>> expected = {
      {1826, "显示"},         {1827, "退出"},         {1844, "管理后台登录"},
      {1845, "下级代理登录"}, {1846, "打开配置目录"}, {1847, "清空本地订单数据"},
      {1848, "查看教程"},     {1849, "软件官网"}};
  EXPECT_EQ(menu, expected);

  // Return and Escape leave the main window alone.
  window.ShowWindow(true);
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) EXPECT_FALSE(window.KeyDown(key));
  EXPECT_TRUE(window.IsVisible());
}

TEST_F(FrameWndTest, TheLineAfter1001RowsEmptiesTheListAndBecomesItsOnlyRow) {
  CFrameWnd& window = Open();
  for (int i = 1; i <= 1001; ++i) window.AddLog("第%d行", i);
  ASSERT_EQ(LogList().rowCount(), 1001);
  EXPECT_EQ(LogLines().front(), "第1行");
  EXPECT_EQ(LogLines().back(), "第1001行");
  EXPECT_EQ(LogList().item(0, 0)->text(), QString(" 14:03:09"));

  window.AddLog("第%d行", 1002);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"第1002行"});
}

TEST_F(FrameWndTest, LinesFromWorkersAndTheWindowThreadKeepEachCallersOrder) {
  CFrameWnd& window = Open();
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 200;
  std::vector<std::jthread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&window, w] {
      for (int i = 0; i < kPerWorker; ++i) window.AddLog("w%d %d", w, i);
    });
  }
  // The window thread logs too while the workers do; its own line is in the
  // list as soon as the call returns.
  for (int i = 0; i < 100; ++i) {
    window.AddLog("main %d", i);
    std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), FormatText("main %d", i)), lines.end());
    QApplication::processEvents();
  }
  for (std::jthread& worker : workers) worker.join();
  ASSERT_TRUE(PumpUntil([&] { return LogList().rowCount() == kWorkers * kPerWorker + 100; }));

  std::vector<int> next(kWorkers + 1, 0);
  for (const std::string& line : LogLines()) {
    int who = line.starts_with("main") ? kWorkers : line[1] - '0';
    int number = std::stoi(line.substr(line.find(' ') + 1));
    EXPECT_EQ(number, next[who]) << line;
    next[who] = number + 1;
  }
}

TEST_F(FrameWndTest, AuthorizationButtonFollowsTheSessionStateAtTheNextTick) {
  CFrameWnd& window = Open();
  struct Step {
    int32_t state;
    int64_t member_id;
    const char* text;
    bool enabled;
    const char* log;  // nullptr: no new line
    const char* member_label;
  };
  const Step steps[] = {
      {0, 0, "请等待", false, "从云端获取新的授权", "联盟账户ID：无"},
      {0, 0, "请等待", false, nullptr, "联盟账户ID：无"},
      {1, 1001234567, "已登录", true, "联盟授权成功", "联盟账户ID：1001234567"},
      // The member label changes only with the state.
      {1, 42, "已登录", true, nullptr, "联盟账户ID：1001234567"},
      {2, 42, "登录联盟", true, "请登录联盟授权", "联盟账户ID：42"},
      {0, 42, "请等待", false, "从云端获取新的授权", "联盟账户ID：42"},
      {1, 42, "已登录", true, "联盟授权成功", "联盟账户ID：42"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    size_t lines = LogLines().size();
    SetSession(step.state, step.member_id);
    Tick();
    EXPECT_EQ(Button("btn_show_taobao_auth").text(), QString::fromUtf8(step.text));
    EXPECT_EQ(Button("btn_show_taobao_auth").isEnabled(), step.enabled);
    EXPECT_EQ(window.Text("label_almm_member_info"), step.member_label);
    if (step.log) {
      ASSERT_EQ(LogLines().size(), lines + 1);
      EXPECT_EQ(LogLines().back(), step.log);
    } else {
      EXPECT_EQ(LogLines().size(), lines);
    }
  }
}

TEST_F(FrameWndTest, TrayHidesTheWindowAndBringsItBack) {
  CFrameWnd& window = Open();
  window.ShowWindow(true);
  QSystemTrayIcon& tray = *window.tray_icon();

  // Left click on the icon.
  window.ShowTrayIcon();
  EXPECT_FALSE(window.IsVisible());
  EXPECT_TRUE(tray.isVisible());
  window.PostMessage(CFrameWnd::kTrayIconMessage, 0, CFrameWnd::kLeftButtonDown);
  ASSERT_TRUE(PumpUntil([&] { return window.IsVisible(); }));
  EXPECT_FALSE(tray.isVisible());

  // "显示" in the icon's menu.
  window.ShowTrayIcon();
  Trigger(*window.tray_menu(), CFrameWnd::kTrayShow);
  EXPECT_TRUE(window.IsVisible());
  EXPECT_FALSE(tray.isVisible());

  // A second start's 1826 shows a window hidden to the tray; the icon stays.
  window.ShowTrayIcon();
  window.PostMessage(kShowMainWindowMessage);
  ASSERT_TRUE(PumpUntil([&] { return window.IsVisible(); }));
  EXPECT_TRUE(tray.isVisible());

  // "退出" ends the modal run and takes the icon away.
  window.ShowTrayIcon();
  QTimer::singleShot(0, [&] { Trigger(*window.tray_menu(), CFrameWnd::kTrayQuit); });
  EXPECT_EQ(window.ShowModal(), 0);
  EXPECT_FALSE(tray.isVisible());
  EXPECT_FALSE(window.IsVisible());
}

TEST_F(FrameWndTest, DataMode2EmptiesTheLocalOrdersBeforeAnySync) {
  // Also an account that never stored an order: nothing to clear is no failure.
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "with an order" : "without an order table");
    window_.reset();
    AppContext& app = App();
    app.user_id = stored ? kUserId : kUserId + 1;
    if (stored) {
      ASSERT_TRUE(app.order_store->SaveDataToDB(
          kUserId, {OrderLine("1001", "11", "商品", "2026-05-20 10:00:00", 12, {}, {})}));
    }
    app.data_mode = 2;
    uint32_t opened_at = env_.TickCount();
    Open();
    ASSERT_TRUE(PumpUntil([&] { return LogLines().size() == 2; }));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"开始清空本地数据", "本地数据清空完毕"}));
    EXPECT_GE(env_.TickCount() - opened_at, CFrameWnd::kClearDelayMs);
    EXPECT_EQ(app.order_store->CountOrders(app.user_id), 0);
    EXPECT_EQ(window_->sync_threads_started(), 0);
  }
}

TEST_F(FrameWndTest, ExitDialogResultsLeaveHideOrQuit) {
  CFrameWnd& window = Open();
  window.ShowWindow(true);
  auto close_answering = [&](const char* option, const char* button) {
    WhenShown("Velmora", [option, button](QWidget* dialog) {
      if (option) dialog->findChild<QAbstractButton*>(option)->setChecked(true);
      QTest::mouseClick(dialog->findChild<QWidget*>(button), Qt::LeftButton);
    });
    QTest::mouseClick(window.FindControl("closebtn"), Qt::LeftButton);
  };
  // 0: the dialog's own close button; the window stays open.
  close_answering(nullptr, "closebtn");
  EXPECT_TRUE(window.IsVisible());
  EXPECT_FALSE(window.tray_icon()->isVisible());
  // 1: hide to the tray.
  close_answering(nullptr, "btn_ok");
  EXPECT_FALSE(window.IsVisible());
  EXPECT_TRUE(window.tray_icon()->isVisible());
  // 2: quit ends the modal run.
  QTimer::singleShot(0, [&] { close_answering("option_close", "btn_ok"); });
  EXPECT_EQ(window.ShowModal(), 0);
  EXPECT_FALSE(window.tray_icon()->isVisible());
}

TEST_F(FrameWndTest, StartWithoutSessionOrMemberIdShowsItsBoxAndChangesNothing) {
  CFrameWnd& window = Open();
  QueueBoxAnswers({true, true});
  for (auto [state, member_id] : {std::pair<int32_t, int64_t>{2, 1001234567}, {1, 0}}) {
    SetSession(state, member_id);
    Button("btn_start_upload").click();
    EXPECT_TRUE(Button("btn_start_upload").isEnabled());
    EXPECT_FALSE(Button("btn_stop_upload").isEnabled());
  }
  std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "未登录联盟授权");
  EXPECT_EQ(boxes[0].text, "您还未登录联盟授权，无法同步订单数据!\r\n请在左下角登录联盟授权");
  EXPECT_EQ(boxes[1].title, "未设置联盟ID");
  EXPECT_EQ(window.sync_threads_started(), 0);
}

TEST_F(FrameWndTest, MenuAndPictureButtonsOpenTheServicesAddresses) {
  CFrameWnd& window = Open();
  const ServiceEndpoints& services = App().services;
  ShellOpenRecorder recorder;
  for (int command :
       {CFrameWnd::kMoreBossLogin, CFrameWnd::kMoreAgentLogin, CFrameWnd::kMoreOpenDataDir,
        CFrameWnd::kMoreTutorial, CFrameWnd::kMoreWebSite}) {
    Trigger(*window.more_menu(), command);
  }
  Button("btn_show_order_report").click();
  EXPECT_NE(FindShownWindow("Velmora"), nullptr);
  EXPECT_EQ(FindShownWindow("Velmora")->windowTitle(), QString::fromUtf8("订单报表查询"));
  Button("btn_show_qrcode").click();
  EXPECT_TRUE(window.FindControl("box_qrcode")->isVisible() ||
              !window.FindControl("box_qrcode")->isHidden());
  Button("btn_qrcode_boss").click();
  Button("btn_qrcode_partner").click();
  Button("btn_close_qrcode").click();
  EXPECT_TRUE(window.FindControl("box_qrcode")->isHidden());
  std::vector<std::string> expected = {services.partner_site + "/boss",
                                       services.partner_site,
                                       App().data_dir,
                                       services.maker_site + "/help/?name=partner",
                                       services.product_site + "?f=more-menu",
                                       services.partner_site + "/boss",
                                       services.partner_site};
  EXPECT_EQ(recorder.opened(), expected);
}

TEST_F(FrameWndTest, ClearingLocalOrdersAsksFirst) {
  ASSERT_TRUE(App().order_store->SaveDataToDB(
      kUserId, {OrderLine("1001", "11", "商品", "2026-05-20 10:00:00", 12, {}, {})}));
  CFrameWnd& window = Open();
  QueueBoxAnswers({false});
  Trigger(*window.more_menu(), CFrameWnd::kMoreClearOrders);
  QueueBoxAnswers({true});
  Trigger(*window.more_menu(), CFrameWnd::kMoreClearOrders);
  std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "清空");
  // Only the Yes started a clear.
  ASSERT_TRUE(PumpUntil([&] { return LogLines().size() == 2; }));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"开始清空本地数据", "本地数据清空完毕"}));
}

TEST_F(FrameWndTest, AnOldBrowserEngineOffersTheUpgradeAndQuitsOnYes) {
  SetHtmlEngineMajorVersionForTest(7);
  ShellOpenRecorder recorder;
  QueueBoxAnswers({true});
  CFrameWnd& window = Open();
  SetHtmlEngineMajorVersionForTest(0);
  std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "IE浏览器内核版本过低");
  EXPECT_EQ(boxes[0].text, "您的IE7版本过低，是否前往升级IE8浏览器？");
  EXPECT_EQ(recorder.opened(),
            std::vector<std::string>{App().services.web_search + "?q=" + UrlEncode("升级IE8")});
  // Initialisation completed, and the modal run ends at once.
  EXPECT_EQ(window.Text("label_frame_title"), "Karvo分佣系统-订单同步助手 V1.29");
  EXPECT_EQ(window.ShowModal(), 0);
}

TEST_F(FrameWndTest, ASecondStartShowsTheHiddenWindow) {
  CFrameWnd& window = Open();
  window.ShowTrayIcon();
  ASSERT_FALSE(window.IsVisible());
  ASSERT_TRUE(SendToInstance("VelmoraFrame", kShowMainWindowMessage));
  ASSERT_TRUE(PumpUntil([&] { return window.IsVisible(); }));
  EXPECT_TRUE(window.tray_icon()->isVisible());
}

// The updater's close request ends the main window's run as "退出" does, also
// while it is hidden to the tray, but only when it names this program's
// folder.
TEST_F(FrameWndTest, TheUpdatersCloseRequestForThisProgramFolderQuits) {
  CFrameWnd& window = Open();
  window.ShowTrayIcon();
  const std::string socket = InstanceSocketPath("VelmoraFrame");
  ASSERT_TRUE(SendInstanceMessage(socket, kCloseMessage, dir_.path()));
  ASSERT_TRUE(SendInstanceMessage(socket, kShowMainWindowMessage));
  ASSERT_TRUE(PumpUntil([&] { return window.IsVisible(); }));
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(window.IsVisible()) << "another folder's request closed the window";

  window.ShowTrayIcon();
  const std::string own = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  QTimer::singleShot(0, [&] { EXPECT_TRUE(SendInstanceMessage(socket, kCloseMessage, own)); });
  EXPECT_EQ(window.ShowModal(), 0);
  EXPECT_FALSE(window.IsVisible());
  EXPECT_FALSE(window.tray_icon()->isVisible());
}

// Sync against the sandbox, with the clock held still so the threads stay in
// their first pause while the buttons are clicked.
class FrameWndSyncTest : public FrameWndTest {
 protected:
  void SetUp() override {
    TestApplication();
    services_var_ = std::make_unique<ScopedEnvVar>("VELMORA_SERVICES", sandbox_.services_file());
    FrameWndTest::SetUp();
    sandbox_.FollowClock(env_);
    AppContext& app = App();
    app.token = "kvd417";
    std::optional<AffiliateSession> held = sandbox_.sandbox().accounts().SessionOfUser(kUserId);
    ASSERT_TRUE(held.has_value());
    SessionSnapshot session;
    session.session_key = held->session_key;
    session.taobao_user_id = held->taobao_user_id;
    session.taobao_user_nick = held->taobao_user_nick;
    session.session_expire_time = held->session_expire_time;
    session.alimama_member_id = held->alimama_member_id;
    session.state = SessionState::kAuthorised;
    app.SetSession(session);
  }

  void TearDown() override {
    env_.SetAutoAdvance(true);
    FrameWndTest::TearDown();
  }

  static SandboxOptions Options() {
    SandboxOptions options = SandboxFixture::DefaultOptions();
    options.daily_lines = 40;
    return options;
  }

  SandboxFixture sandbox_{Options()};
  std::unique_ptr<ScopedEnvVar> services_var_;
};

TEST_F(FrameWndSyncTest, StartStopStartWhileTheThreadsRunStartsNoSecondPair) {
  CFrameWnd& window = Open();
  env_.SetAutoAdvance(false);
  // A stop ends the threads at their next step, so they are held inside an
  // exchange (a step in flight finishes) while stop and start are clicked.
  sandbox_.Fault("both.slow=2");
  Button("btn_start_upload").click();
  EXPECT_FALSE(Button("btn_start_upload").isEnabled());
  EXPECT_TRUE(Button("btn_stop_upload").isEnabled());
  ASSERT_EQ(window.sync_threads_started(), 2);
  ASSERT_TRUE(PumpUntil([&] { return !sandbox_.Requests("/get-sc-orders").empty(); }));

  Button("btn_stop_upload").click();
  EXPECT_TRUE(Button("btn_start_upload").isEnabled());
  EXPECT_FALSE(Button("btn_stop_upload").isEnabled());
  EXPECT_EQ(window.supervisor().control().day_sync_tick.load(), 0u);
  Button("btn_start_upload").click();

  EXPECT_EQ(window.sync_threads_started(), 2);
  EXPECT_EQ(window.supervisor().control().backfill_running.load(), 1);
  EXPECT_EQ(window.supervisor().control().realtime_running.load(), 1);
  sandbox_.ClearFaults();
  ASSERT_TRUE(PumpUntil([&] { return !LogLines().empty(); }));
}

// velmora-sync and the desktop never work on one data folder at once: while
// a velmora-sync run holds it, the desktop's sync and clear are refused with
// a box naming it; after it has ended, the desktop holds the folder from the
// start click until its sync threads have ended.
TEST_F(FrameWndSyncTest, DataFolderHeldByVelmoraSyncIsNamedAndNotSynced) {
  const std::string data = App().data_dir;
  const std::string lock_file = data + kDataFolderLockName;
  // Without an affiliate session of its own, `run` waits for one and keeps
  // the folder meanwhile.
  const pid_t runner =
      StartChild(VELMORA_SYNC_EXE,
                 {"--data-dir", data, "--services", sandbox_.services_file(), "--mobile",
                  kUnauthorisedUser.mobile, "--password", kDemoPassword, "run"},
                 {}, dir_.File("velmora-sync.log"));
  ASSERT_GT(runner, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reap{runner};
  ASSERT_TRUE(PumpUntil([&] { return !ReadFileBytes(lock_file).empty(); }))
      << ReadFileBytes(dir_.File("velmora-sync.log"));
  const std::string holder = std::to_string(runner);
  ASSERT_EQ(ReadFileBytes(lock_file), holder + "\n");

  CFrameWnd& window = Open();
  // The start's box, the clear's question and the clear's box.
  QueueBoxAnswers({true, true, true});
  Button("btn_start_upload").click();
  EXPECT_TRUE(Button("btn_start_upload").isEnabled());
  EXPECT_EQ(window.sync_threads_started(), 0);
  Trigger(*window.more_menu(), CFrameWnd::kMoreClearOrders);
  std::vector<ShownBox> boxes;
  ASSERT_TRUE(PumpUntil([&] {
    for (ShownBox& box : TakeShownBoxes()) boxes.push_back(std::move(box));
    return boxes.size() == 3;
  }));
  const std::string named = "数据目录 " + data + " 正由 velmora-sync（进程 " + holder + "） 使用，";
  EXPECT_EQ(boxes[0].title, "数据目录正在使用");
  EXPECT_EQ(boxes[0].text, named + "无法同步订单数据!\r\n请等它结束后再试");
  EXPECT_EQ(boxes[1].title, "清空");
  EXPECT_EQ(boxes[2].title, "数据目录正在使用");
  EXPECT_EQ(boxes[2].text, named + "本地订单数据没有清空!\r\n请等它结束后再试");
  // The worker's lines may still be on their way to the list.
  ASSERT_TRUE(PumpUntil([&] { return LogLines().size() == 2; }));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"开始清空本地数据", "本地数据清空失败"}));

  // velmora-sync ends: now the desktop syncs, and holds the folder.
  kill(runner, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  reap.pid = -1;
  env_.SetAutoAdvance(false);
  Button("btn_start_upload").click();
  ASSERT_EQ(window.sync_threads_started(), 2);
  env_.Advance(0);
  // velmora-sync started now names the desktop (this test program) and ends.
  const ChildResult refused = RunChild(
      VELMORA_SYNC_EXE, {"--data-dir", data, "--services", sandbox_.services_file(), "--mobile",
                         kAuthorisedUser.mobile, "--password", kDemoPassword, "once"});
  EXPECT_EQ(refused.exit_status, 6) << refused.err;
  EXPECT_NE(refused.err.find("正由 test_ui（进程 " + std::to_string(getpid()) + "） 使用"),
            std::string::npos)
      << refused.err;

  // Given back once the threads have ended after the stop, at the next tick.
  Button("btn_stop_upload").click();
  env_.SetAutoAdvance(true);
  const SyncControl& control = window.supervisor().control();
  ASSERT_TRUE(PumpUntil([&] { return !control.backfill_running && !control.realtime_running; }));
  Tick();
  FileLock other;
  std::string who;
  EXPECT_EQ(other.TryLock(lock_file, who), FileLock::Result::kAcquired) << who;
}

}  // namespace
}  // namespace velmora
