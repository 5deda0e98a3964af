#include "net/account_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "app/settings.h"
#include "platform/ini_file.h"
#include "service_test_base.h"
#include "support/local_time.h"
#include "support/recording_views.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What one attempt showed: the login view and the boxes. Questions are
// answered with `answer_yes`.
struct Attempt {
  explicit Attempt(bool answer_yes = false) { prompter.set_default_answer(answer_yes); }
  bool Run(const LoginInput& input) { return RunLoginAttempt(view, prompter, input); }
  RecordingLoginView view;
  RecordingPrompter prompter;
};

class AccountClientTest : public ServiceTest {
 protected:
  LoginInput Input(const SandboxAccount& account, bool remember = true) {
    return {account.mobile, kDemoPassword, remember};
  }

  // Logs in with the sandbox clock set `server_behind` seconds behind the
  // local clock. The sandbox clock counts whole real seconds, so a run during
  // which one passes is repeated: the server then answers exactly that time.
  std::unique_ptr<Attempt> LoginWithServerBehind(
      int64_t server_behind, bool answer_yes,
      const LocalTime& local = Normalized(At(2024, 3, 7, 10, 0, 0))) {
    for (int tries = 0;; ++tries) {
      auto attempt = std::make_unique<Attempt>(answer_yes);
      env_.SetLocalTime(local);
      // A repeated run must not see the clock the run before it set.
      clock_sets_before_ = env_.clock_set_calls().size();
      std::time_t before = std::time(nullptr);
      sandbox_.SetClock(DateTimeText(LocalTimeFromUnix(UnixFromLocalTime(local) - server_behind)));
      bool ok = attempt->Run(Input(kAuthorisedUser));
      if (std::time(nullptr) == before || tries == 5) {
        EXPECT_TRUE(ok);
        return attempt;
      }
    }
  }

  // The clock settings of the last LoginWithServerBehind run only.
  std::vector<LocalTime> ClockSetsOfLastRun() {
    std::vector<LocalTime> calls = env_.clock_set_calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(clock_sets_before_));
    return calls;
  }

  size_t clock_sets_before_ = 0;
};

TEST_F(AccountClientTest, DemoAccountFillsTheAccountAndClosesWithOne) {
  Attempt attempt;
  ASSERT_TRUE(attempt.Run(Input(kAuthorisedUser)));

  AppContext& app = App();
  EXPECT_EQ(app.user_id, kAuthorisedUser.user_id);
  EXPECT_FALSE(app.nickname.empty());
  EXPECT_EQ(app.mobile, kAuthorisedUser.mobile);
  EXPECT_EQ(app.token, "kvd417");
  EXPECT_EQ(app.edition, 1);
  EXPECT_EQ(app.data_mode, 1);
  EXPECT_THAT(attempt.view.EnabledStates(), ElementsAre(false, true));
  EXPECT_THAT(attempt.view.Tips(), ElementsAre("正在登陆...", "登录成功！"));
  EXPECT_THAT(attempt.prompter.Questions(), IsEmpty());
  EXPECT_THAT(attempt.view.ClosedWith(), ElementsAre(1));

  // The password travels percent-encoded, the mobile as typed, and no sign.
  auto requests = sandbox_.Requests("/auth/login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].path, HasSubstr("/auth/login?v=1.29&f=velmora"));
  EXPECT_EQ(requests[0].body, "appkey=velmora&mobile=13800000001&pwd=demo123");
}

TEST_F(AccountClientTest, DataModeTwoReachesTheContext) {
  ASSERT_TRUE(Attempt().Run(Input(kClearingUser)));
  EXPECT_EQ(App().data_mode, 2);
}

TEST_F(AccountClientTest, PasswordWithFormCharactersIsPercentEncoded) {
  Attempt().Run({"13800000001", "a&b=c 中", false});
  auto requests = sandbox_.Requests("/auth/login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "appkey=velmora&mobile=13800000001&pwd=a%26b%3dc%20%e4%b8%ad");
}

TEST_F(AccountClientTest, FailuresShowTheirTipsAndLeaveTheContextAlone) {
  const std::string network = "网络错误，无法连接Karvo服务器，请稍候再试！";
  struct Case {
    const char* name;
    std::string fault;  // sandbox fault, or "" with a dead account host
    std::string password;
    std::string tips;
    bool warning;
  } cases[] = {
      {"wrong password", "clear", "wrong", "输入的Karvo账号或者密码错误！忘了请去官网找回吧！",
       false},
      {"unreachable", "", kDemoPassword, network, true},
      {"not JSON", "primary.nonjson", kDemoPassword, "网络错误，登录返回Json数据异常，请稍候再试！",
       false},
      {"HTTP 500 page", "primary.500", kDemoPassword,
       "网络错误，登录返回Json数据异常，请稍候再试！", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceEndpoints services = ReadServicesFile(sandbox_.services_file());
    if (c.fault.empty()) services.account_api = DeadHost("/v1");
    App().services = services;
    sandbox_.Fault(c.fault.empty() ? "clear" : c.fault);

    Attempt attempt;
    EXPECT_FALSE(attempt.Run({kAuthorisedUser.mobile, c.password, true}));
    EXPECT_THAT(attempt.view.Tips(), ElementsAre("正在登陆...", c.tips));
    EXPECT_THAT(attempt.view.EnabledStates(), ElementsAre(false, true));
    EXPECT_THAT(attempt.view.ClosedWith(), IsEmpty());
    EXPECT_EQ(App().user_id, 0);
    EXPECT_EQ(App().token, "");
    std::vector<std::string> warnings = attempt.prompter.Warnings();
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(warnings[0], HasSubstr("连接Karvo服务器失败|" + network + "\r\n\r\n错误码："));
      EXPECT_THAT(warnings[0], HasSubstr("\r\n\r\n解决方法：尝试重启路由器和猫"));
    } else {
      EXPECT_THAT(warnings, IsEmpty());
    }
  }
}

TEST_F(AccountClientTest, ClockQuestionFromSixtyOneSecondsWithWholeMinutes) {
  struct Case {
    int64_t server_behind;  // local minus server
    const char* asked;      // "" when no question
  } cases[] = {
      {60, ""},           {-60, ""},           {61, "快了1分钟"},   {-61, "慢了1分钟"},
      {300, "快了5分钟"}, {-300, "慢了5分钟"}, {-359, "慢了5分钟"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_behind);
    std::unique_ptr<Attempt> attempt = LoginWithServerBehind(c.server_behind, false);
    std::vector<std::string> questions = attempt->prompter.Questions();
    if (*c.asked == '\0') {
      EXPECT_THAT(questions, IsEmpty());
    } else {
      ASSERT_EQ(questions.size(), 1u);
      std::string server_now = DateTimeText(
          LocalTimeFromUnix(UnixFromLocalTime(At(2024, 3, 7, 10, 0, 0)) - c.server_behind));
      EXPECT_EQ(questions[0], "电脑时间修正|当前北京时间 " + server_now +
                                  "\r\n\r\n你的电脑右下角时间不正确，" + c.asked +
                                  "，\r\n会影响订单数据的读取。\r\n\r\n是否需要自动修正时间？");
    }
    EXPECT_THAT(attempt->view.ClosedWith(), ElementsAre(1));
    EXPECT_THAT(env_.clock_set_calls(), IsEmpty());  // never without a Yes
  }
}

TEST_F(AccountClientTest, YesSetsTheClockToTheServerTime) {
  std::unique_ptr<Attempt> attempt = LoginWithServerBehind(-300, true);
  ASSERT_EQ(attempt->prompter.Questions().size(), 1u);
  EXPECT_THAT(ClockSetsOfLastRun(), ElementsAre(Normalized(At(2024, 3, 7, 10, 5, 0))));
  EXPECT_THAT(attempt->view.ClosedWith(), ElementsAre(1));
}

TEST_F(AccountClientTest, ServerYearOutsideTheRangeIsNeverSet) {
  // 2036 is refused; 2035 is the last year the clock accepts. The server
  // time is years off the local one and mid-year, so the second in which
  // the server answers changes nothing here.
  for (auto [year, expect_set] : {std::pair{2036, false}, std::pair{2035, true}}) {
    SCOPED_TRACE(year);
    FakeEnv fresh;
    App().env = &fresh;
    Attempt attempt(true);
    sandbox_.SetClock(DateTimeText(At(year, 6, 1, 12, 0, 0)));
    const bool logged_in = attempt.Run(Input(kAuthorisedUser));
    App().env = &env_;
    EXPECT_TRUE(logged_in);
    EXPECT_EQ(attempt.prompter.Questions().size(), 1u);
    EXPECT_EQ(fresh.clock_set_calls().size(), expect_set ? 1u : 0u);
  }
}

TEST_F(AccountClientTest, RememberMeStoresWhatTheSettingsRuleSays) {
  const std::string file = App().settings.path;
  // Ticked: account and password remembered.
  ASSERT_TRUE(Attempt().Run(Input(kAuthorisedUser, true)));
  Settings stored;
  stored.path = file;
  stored.Load();
  EXPECT_EQ(stored.username, kAuthorisedUser.mobile);
  EXPECT_EQ(stored.password, kDemoPassword);

  // Not ticked, another account: the password goes, the remembered name stays.
  ASSERT_TRUE(Attempt().Run(Input(kClearingUser, false)));
  EXPECT_EQ(ReadIniValue(file, "Karvo", "username", ""), kAuthorisedUser.mobile);
  EXPECT_EQ(ReadIniValue(file, "Karvo", "password", ""), "@@@");
  EXPECT_EQ(App().mobile, kClearingUser.mobile);
}

// A view whose first call holds the attempt until the test lets it go.
class HeldLoginView : public RecordingLoginView {
 public:
  void SetLoginEnabled(bool enabled) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    RecordingLoginView::SetLoginEnabled(enabled);
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(AccountClientTest, EnterDuringAnAttemptStartsNoSecondOne) {
  HeldLoginView view;
  RecordingPrompter prompter;
  LoginAttempts attempts(DefaultEnv());
  ASSERT_TRUE(attempts.Start(view, prompter, Input(kAuthorisedUser)));
  view.WaitEntered();
  EXPECT_FALSE(attempts.Start(view, prompter, Input(kAuthorisedUser)));  // Enter pressed again
  view.Release();
  attempts.Wait();
  EXPECT_EQ(sandbox_.Requests("/auth/login").size(), 1u);
  EXPECT_THAT(view.ClosedWith(), ElementsAre(1));

  // Once it has ended, the next attempt starts.
  RecordingLoginView again;
  EXPECT_TRUE(attempts.Start(again, prompter, Input(kAuthorisedUser)));
  attempts.Wait();
  EXPECT_EQ(sandbox_.Requests("/auth/login").size(), 2u);
}

}  // namespace
}  // namespace velmora
