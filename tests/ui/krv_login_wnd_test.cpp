// The login window on the offscreen platform against velmora-sandbox:
// controls found by their layout names, real clicks and key presses.
#include "ui/krv_login_wnd.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "qt_app.h"
#include "ui/message_box.h"
#include "ui/shell_open.h"

namespace velmora {
namespace {

// The exact tip text that label_tips shows after the sandbox refuses the password; the tests
// compare it byte for byte.
constexpr char kWrongPasswordTip[] = "输入的Karvo账号或者密码错误！忘了请去官网找回吧！";

// sandbox_ comes from DesktopTest. Each test initialises the app context under the name "velmora"
// and creates its own window through Open.
class LoginWindowTest : public DesktopTest {
 protected:
  void SetUp() override { InitializeAppContext(App(), "velmora"); }

  // Open replaces any earlier window, so one test can open several in turn. Its ASSERT ends only
  // this helper, not the calling test.
  void Open() {
    window_ = std::make_unique<CKrvLoginWnd>();
    ASSERT_TRUE(window_->Create(nullptr, "用户登录 - Karvo分销系统"));
  }
  // The fields are filled with setText, so no key events reach the window while typing.
  void Type(const std::string& mobile, const std::string& password) {
    window_->FindControl<QLineEdit>("edit_mobile")->setText(ToQt(mobile));
    window_->FindControl<QLineEdit>("edit_password")->setText(ToQt(password));
  }
  void Click(const char* name) { QTest::mouseClick(window_->FindControl(name), Qt::LeftButton); }
  std::string Tips() { return FromQt(window_->FindControl<QLabel>("label_tips")->text()); }
  // Counts the login requests the sandbox has recorded. Tests compare the count before and after
  // to see whether an attempt reached the service.
  size_t LoginRequests() { return sandbox_.Requests("/auth/login").size(); }

  std::unique_ptr<CKrvLoginWnd> window_;
};

// The remember box starts checked only when a password is remembered: a username alone leaves it
// unchecked. The password field is masked in every case.
TEST_F(LoginWindowTest, FieldsStartFromTheRememberedAccount) {
  struct Case {
    const char* username;
    const char* password;
    bool checked;
  };
  for (const Case& c : {Case{"13800000001", "demo123", true}, Case{"13800000001", "", false},
                        Case{"", "", false}}) {
    App().settings.username = c.username;
    App().settings.password = c.password;
    // Each case opens a fresh window, because the fields are read from App().settings when the
    // window is created.
    Open();
    EXPECT_EQ(FromQt(window_->FindControl<QLineEdit>("edit_mobile")->text()), c.username);
    EXPECT_EQ(FromQt(window_->FindControl<QLineEdit>("edit_password")->text()), c.password);
    EXPECT_EQ(window_->FindControl<QCheckBox>("checkbox_remember")->isChecked(), c.checked)
        << c.username << "/" << c.password;
    EXPECT_EQ(window_->FindControl<QLineEdit>("edit_password")->echoMode(), QLineEdit::Password);
  }
}

TEST_F(LoginWindowTest, WrongPasswordShowsTheTipAndKeepsTheWindowUntilClosedWithZero) {
  Open();
  Type(kAuthorisedUser.mobile, "wrong");
  // Posted with a zero timer so the clicks run inside ShowModal's own loop, after the window is
  // up.
  QTimer::singleShot(0, [&] {
    Click("btn_login");
    // Waits for the tip and for btn_login to be enabled again, since the button stays disabled
    // while an attempt runs.
    EXPECT_TRUE(PumpUntil([&] {
      return Tips() == kWrongPasswordTip && window_->FindControl("btn_login")->isEnabled();
    }));
    EXPECT_TRUE(window_->IsVisible());
    Click("closebtn");
  });
  EXPECT_EQ(window_->ShowModal(), 0);
  EXPECT_EQ(App().user_id, 0);
  EXPECT_TRUE(App().nickname.empty());
}

// On success ShowModal returns 1 without any further click.
TEST_F(LoginWindowTest, SuccessfulLoginClosesWithOneAndRemembersThePassword) {
  Open();
  Type(kAuthorisedUser.mobile, kDemoPassword);
  window_->FindControl<QCheckBox>("checkbox_remember")->setChecked(true);
  QTimer::singleShot(0, [&] { Click("btn_login"); });
  EXPECT_EQ(window_->ShowModal(), 1);
  EXPECT_EQ(App().user_id, kAuthorisedUser.user_id);
  EXPECT_EQ(App().nickname, "星河优选");
  // A fresh Settings loaded from data_dir shows that the account was written to disk and not only
  // kept in memory.
  Settings stored;
  stored.SetPathAndVersion(App().data_dir);
  stored.Load();
  EXPECT_EQ(stored.username, kAuthorisedUser.mobile);
  EXPECT_EQ(stored.password, kDemoPassword);
}

// Between the two fields the test waits for btn_login to be enabled again, so the second Return
// does not land during the first attempt.
TEST_F(LoginWindowTest, EnterInEitherFieldStartsAnAttempt) {
  Open();
  window_->ShowWindow();
  Type(kAuthorisedUser.mobile, "wrong");
  for (const char* field : {"edit_mobile", "edit_password"}) {
    size_t before = LoginRequests();
    window_->FindControl(field)->setFocus();
    QTest::keyClick(window_->FindControl(field), Qt::Key_Return);
    EXPECT_TRUE(PumpUntil([&] { return LoginRequests() == before + 1; })) << field;
    EXPECT_TRUE(PumpUntil([&] { return window_->FindControl("btn_login")->isEnabled(); }));
  }
}

TEST_F(LoginWindowTest, EnterDuringAnAttemptStartsNothing) {
  // The slow fault keeps the first attempt in flight while the second Return and the click arrive.
  sandbox_.Fault("primary.slow=1");
  Open();
  window_->ShowWindow();
  Type(kAuthorisedUser.mobile, "wrong");
  QWidget* edit = window_->FindControl("edit_password");
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !window_->FindControl("btn_login")->isEnabled(); }));
  QTest::keyClick(edit, Qt::Key_Return);
  Click("btn_login");  // disabled: no click either
  ASSERT_TRUE(PumpUntil([&] { return Tips() == kWrongPasswordTip; }));
  EXPECT_EQ(LoginRequests(), 1u);
}

TEST_F(LoginWindowTest, ClosingDuringAnAttemptNeitherHangsNorShowsItsBox) {
  // The service drops the connection, so the attempt ends in a warning box
  // that the window, by then gone, must neither show nor wait for.
  sandbox_.Fault("primary.close");
  Open();
  Type(kAuthorisedUser.mobile, kDemoPassword);
  Click("btn_login");
  // The window is destroyed while the attempt is still in flight. The test passes only if the
  // destructor returns and no box was recorded.
  window_.reset();
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(LoginWindowTest, HelpLinkOpensTheMakersHelpPage) {
  // The recorder captures the addresses instead of opening them, so nothing is launched during the
  // test.
  ShellOpenRecorder opened;
  Open();
  Click("open_help_page");
  EXPECT_EQ(opened.opened(),
            std::vector<std::string>{App().services.maker_site + "/help/?name=partner"});
}

}  // namespace
}  // namespace velmora
