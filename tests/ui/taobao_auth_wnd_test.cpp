// The authorization window in real Chromium on the offscreen platform,
// against the in-process sandbox: opened from the main window, the affiliate
// sign-in typed into the page's form, the member id, the signed authorize
// page, the approval, the session that follows and the orders that sync then
// uploads; the share page; the browser made only when shown.
#include "ui/taobao_auth_wnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "net/service_test_base.h"
#include "qt_app.h"
#include "store/order_table.h"
#include "ui/browser/web_engine_browser.h"
#include "ui/frame_wnd.h"
#include "ui/message_box.h"
#include "ui/shell_open.h"
#include "ui/web_browser.h"

namespace velmora {
namespace {

// Spins the window thread's event loop until done() holds or the time is up.
// Chromium works in real time, so this waits for it, not for the program.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QTest::qWait(20);
  }
  return true;
}

class TaobaoAuthWndTest : public ServiceTest {
 protected:
  void SetUp() override {
    RegisterWebEngineBrowser();
    TestApplication();
    ServiceTest::SetUp();
    SignIn(kUnauthorisedUser);
    window_ = std::make_unique<CTaobaoAuthWnd>([this] { ++wakes_; });
    ASSERT_TRUE(window_->Create(nullptr, "淘宝联盟授权"));
    window_->CenterWindow();
    auth_ = window_.get();
  }

  void TearDown() override {
    window_.reset();
    ServiceTest::TearDown();
  }

  // The script's result, once the page has answered.
  std::string Script(const std::string& script) {
    // Shared with the callback, which may come after a time-out.
    auto answer = std::make_shared<std::optional<std::string>>();
    auth_->browser()->RunJavaScript(script,
                                    [answer](const std::string& value) { *answer = value; });
    EXPECT_TRUE(WaitFor([&] { return answer->has_value(); })) << script;
    return answer->value_or("");
  }

  // Waits until the page shown has an element with that id.
  bool WaitForElement(const std::string& id) {
    return WaitFor(
        [&] { return Script("document.getElementById('" + id + "') ? 'yes' : 'no'") == "yes"; });
  }

  // Puts the keyboard focus into a field of the page and types text as keys.
  void TypeInto(const std::string& id, const QString& text) {
    Script("document.getElementById('" + id + "').focus(); 'ok'");
    QWidget* view = auth_->FindControl("web_taobao_auth")->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    QWidget* input = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClicks(input, text);
    ASSERT_TRUE(WaitFor([&] {
      return Script("document.getElementById('" + id + "').value") == text.toStdString();
    }));
  }

  // Signs in to the platform's login page shown now, without key events.
  void FillAndSubmitLogin() {
    Script(
        "document.getElementById('fm-login-id').value = 'tb_newbie';"
        "document.getElementById('fm-login-password').value = 'demo123';"
        "document.getElementById('login-submit').click(); 'ok'");
  }

  bool LoadingShown() {
    return auth_->FindControl("control_loading")->isVisibleTo(auth_->GetWidget());
  }
  bool BrowserShown() {
    return auth_->FindControl("web_taobao_auth")->isVisibleTo(auth_->GetWidget());
  }

  std::atomic<int> wakes_{0};
  std::unique_ptr<CTaobaoAuthWnd> window_;
  // The window the page helpers drive: window_, or the main window's own.
  CTaobaoAuthWnd* auth_ = nullptr;
};

// As a user does it: "登录联盟" in the main window opens its authorization
// window; the approval wakes the main window's session loop, whose next turn
// brings the session; the next authorization poll shows the member id; sync
// then uploads the account's orders to the partner system.
TEST_F(TaobaoAuthWndTest, FromTheMainWindowSignInApproveAndOrdersReachThePartner) {
  ScopedEnvVar sockets("TMPDIR", folder_.path());  // the main window's instance socket
  App().order_store = std::make_unique<OrderTable>(App().data_dir + "order.db");
  // The clock stands still while the test drives Chromium, so the session
  // loop waits for its wake-up instead of running through 3-minute pauses,
  // and the sync threads stop at their first pause.
  FakeEnv::Attach hold(env_);
  auto frame = std::make_unique<CFrameWnd>();
  ASSERT_TRUE(frame->Create(nullptr, "Karvo分销系统"));
  frame->supervisor().StartSessionLoop();
  frame->ShowWindow(true);
  auth_ = frame->auth_window();
  ASSERT_NE(auth_, nullptr);
  EXPECT_FALSE(auth_->IsVisible());
  EXPECT_EQ(auth_->browser(), nullptr) << "no Chromium before the window is first shown";
  // The 5-second authorization poll is the program's pause: deliver it at once.
  auto poll = [&] { frame->SendMessage(kTimerMessage, CFrameWnd::kAuthPollTimer); };
  auto* auth_button = frame->FindControl<QPushButton>("btn_show_taobao_auth");
  ASSERT_TRUE(WaitFor([&] {
    poll();
    return auth_button->isEnabled();
  }));
  EXPECT_EQ(auth_button->text(), QString::fromUtf8("登录联盟"));
  EXPECT_EQ(sandbox_.Requests("/tb-session/query").size(), 1u);

  QTest::mouseClick(auth_button, Qt::LeftButton);
  ASSERT_NE(auth_->browser(), nullptr);
  EXPECT_TRUE(auth_->IsVisible());
  ASSERT_TRUE(WaitForElement("fm-login-id"));
  EXPECT_EQ(Script("document.title"), "淘宝网 - 登录");
  // The login page is on the platform's host but carries no token yet.
  EXPECT_FALSE(auth_->authorization().member_thread_busy());
  EXPECT_TRUE(BrowserShown());
  EXPECT_FALSE(LoadingShown());
  EXPECT_EQ(sandbox_.Requests("getUnionPubContextInfo").size(), 0u);

  TypeInto("fm-login-id", "tb_newbie");
  TypeInto("fm-login-password", "demo123");
  QWidget* view = auth_->FindControl("web_taobao_auth")->findChild<QWebEngineView*>();
  QTest::keyClick(view->focusProxy(), Qt::Key_Return);

  // Signed in: the member id through the probes, then the authorize timer.
  ASSERT_TRUE(WaitFor([&] { return auth_->Text("label_loading_tips") == "准备打开授权页面..."; }));
  EXPECT_EQ(App().Session().alimama_member_id, 1005550111);
  EXPECT_THAT(App().Session().alimama_cookie,
              ::testing::HasSubstr("cookie2="));  // an HttpOnly cookie
  EXPECT_TRUE(LoadingShown());
  EXPECT_FALSE(BrowserShown());
  ASSERT_TRUE(WaitFor([&] { return !auth_->authorization().member_thread_busy(); }));
  QTest::qWait(50);  // the timer's start is handed over after the tips
  // The timer's 2 s are the program's pause: deliver it at once.
  auth_->SendMessage(kTimerMessage, CTaobaoAuthWnd::kAuthorizeTimer);
  EXPECT_TRUE(BrowserShown());
  EXPECT_FALSE(LoadingShown());
  ASSERT_TRUE(WaitForElement("sub"));
  EXPECT_EQ(Script("document.title"), "授权登录");
  EXPECT_NE(auth_->browser()->Url().find("/tb-session/create/10002/1005550111/"), std::string::npos)
      << auth_->browser()->Url();

  Script("document.getElementById('sub').click(); 'ok'");
  ASSERT_TRUE(WaitFor([&] { return !auth_->IsVisible(); }));
  EXPECT_NE(auth_->browser()->Url().find("/tb-session/success"), std::string::npos);

  // One turn of the main window's session loop brings the new session, and
  // the next poll shows it.
  ASSERT_TRUE(WaitFor([&] { return App().session_state() == SessionState::kAuthorised; }));
  EXPECT_EQ(sandbox_.Requests("/tb-session/query").size(), 2u);
  const SessionSnapshot session = App().Session();
  EXPECT_FALSE(session.session_key.empty());
  EXPECT_EQ(session.alimama_member_id, 1005550111);
  EXPECT_EQ(session.taobao_user_nick, "新手推广员");
  poll();
  EXPECT_EQ(frame->Text("label_almm_member_info"), "联盟账户ID：1005550111");
  EXPECT_EQ(auth_button->text(), QString::fromUtf8("已登录"));

  // Sync: the account's orders reach the partner system.
  QTest::mouseClick(frame->FindControl("btn_start_upload"), Qt::LeftButton);
  EXPECT_EQ(frame->sync_threads_started(), 2);
  EXPECT_TRUE(WaitFor([&] { return !sandbox_.PartnerLines(kUnauthorisedUser.user_id).empty(); }))
      << "nothing uploaded";
  QTest::mouseClick(frame->FindControl("btn_stop_upload"), Qt::LeftButton);
  frame.reset();
  auth_ = nullptr;
}

TEST_F(TaobaoAuthWndTest, ProbeFailureShowsItsTextThenTheAuthorizePage) {
  sandbox_.Fault("member=busy");
  window_->ShowAuthWindow(true);
  ASSERT_TRUE(WaitForElement("fm-login-id"));
  const uint32_t start = env_.TickCount();
  FillAndSubmitLogin();
  ASSERT_TRUE(
      WaitFor([&] { return window_->Text("label_loading_tips") == "准备打开授权页面..."; }));
  window_->authorization().JoinMemberThread();
  EXPECT_EQ(env_.TickCount() - start, 5000u);  // the pause, in virtual time
  EXPECT_EQ(App().Session().alimama_member_id, 0);
  QTest::qWait(50);
  window_->SendMessage(kTimerMessage, CTaobaoAuthWnd::kAuthorizeTimer);
  ASSERT_TRUE(WaitForElement("sub"));
  EXPECT_NE(window_->browser()->Url().find("/tb-session/create/10002/0/"), std::string::npos);
}

TEST_F(TaobaoAuthWndTest, AccessDeniedAsksAndOpensTheOverviewOnYes) {
  ShellOpenRecorder opened;
  QueueBoxAnswers({true});
  sandbox_.Fault("member=deny");
  window_->ShowAuthWindow(true);
  ASSERT_TRUE(WaitForElement("fm-login-id"));
  FillAndSubmitLogin();
  ASSERT_TRUE(WaitFor([&] { return !window_->IsVisible(); }));
  const std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::kQuestion);
  EXPECT_EQ(boxes[0].title, "联盟访问受限");
  EXPECT_EQ(boxes[0].text,
            "获取联盟ID失败，检测到是访问联盟受限。\r\n\r\n请重启路由器和猫后，打开联盟网页后台"
            "查看并解除,\r\n是否现在进入联盟网页？");
  EXPECT_EQ(window_->Text("label_loading_tips"), "访问联盟受限，获取联盟ID失败");
  ASSERT_EQ(opened.opened().size(), 1u);
  EXPECT_EQ(opened.opened()[0],
            BrowserAddress(App().services.affiliate_publisher) + "/manage/overview/index.htm");
}

TEST_F(TaobaoAuthWndTest, SharePageSavesTheMobileAndCloseHides) {
  App().EditSession([&](SessionSnapshot& s) { s.share_mobile = "13800000003"; });
  window_->ShowWindow(true);
  auto* share = window_->FindControl<QRadioButton>("option_session_share");
  auto* pages = window_->FindControl<QStackedWidget>("tab_panels");
  QTest::mouseClick(share, Qt::LeftButton);
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_EQ(window_->Text("edit_session_from_mobile"), "13800000003");

  auto* edit = window_->FindControl<QLineEdit>("edit_session_from_mobile");
  edit->clear();
  QTest::keyClicks(edit, "138 0000 0001");
  QTest::mouseClick(window_->FindControl("btn_save_session_from_mobile"), Qt::LeftButton);
  EXPECT_EQ(App().Session().share_mobile, "13800000001");
  EXPECT_FALSE(window_->IsVisible());
  EXPECT_EQ(wakes_, 1);

  // An empty field clears the share.
  window_->ShowWindow(true);
  edit->clear();
  QTest::mouseClick(window_->FindControl("btn_save_session_from_mobile"), Qt::LeftButton);
  EXPECT_EQ(App().Session().share_mobile, "");
  EXPECT_EQ(wakes_, 2);

  QTest::mouseClick(window_->FindControl<QRadioButton>("option_taobao_auth"), Qt::LeftButton);
  EXPECT_EQ(pages->currentIndex(), 0);
  window_->ShowWindow(true);
  QTest::mouseClick(window_->FindControl("closebtn"), Qt::LeftButton);
  EXPECT_FALSE(window_->IsVisible());
  EXPECT_EQ(window_->browser(), nullptr) << "the share page needs no browser";
}

// The pictures in docs/screenshots, from the real window and Chromium over the
// sandbox's login page. Needs a display whose pixels can be read back, so it
// runs only when asked, on the X platform under Xvfb (one command line):
//   VELMORA_SCREENSHOT_DIR=docs/screenshots QT_QPA_PLATFORM=xcb
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/ui/test_ui
//   --gtest_filter='*Screenshots*'
TEST_F(TaobaoAuthWndTest, Screenshots) {
  const char* folder = getenv("VELMORA_SCREENSHOT_DIR");
  if (!folder || QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "set VELMORA_SCREENSHOT_DIR and run on an X display";
  }
  auto save = [&](const char* name) {
    QTest::qWait(800);  // Chromium paints after the page has loaded
    QWidget* top = window_->GetWidget();
    const QPixmap picture =
        top->screen()->grabWindow(0, top->x(), top->y(), top->width(), top->height());
    EXPECT_TRUE(picture.save(QString(folder) + "/" + name)) << name;
  };
  App().EditSession([&](SessionSnapshot& s) { s.share_mobile = "13800000001"; });
  window_->ShowAuthWindow(true);
  ASSERT_TRUE(WaitForElement("fm-login-id"));
  save("taobao_auth_wnd.png");
  QTest::mouseClick(window_->FindControl<QRadioButton>("option_session_share"), Qt::LeftButton);
  save("taobao_auth_wnd_share.png");
}

}  // namespace
}  // namespace velmora
