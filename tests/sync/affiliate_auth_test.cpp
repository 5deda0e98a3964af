/*
 * Tests AffiliateAuthorization against the sandbox, using a recording view and prompter. It covers
 * the login and authorize addresses and which finished pages start the member-id thread. It checks
 * the tips and timer shown as probes succeed or fail, and the question asked when access is
 * denied. It also covers the success page and share-mobile saving, which clear session data and
 * wake the loop. Every test starts signed in as kUnauthorisedUser and joins the member thread
 * before checking what it did.
 */
#include "sync/affiliate_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/sign.h"
#include "net/http_client.h"
#include "net/service_http.h"
#include "net/service_test_base.h"
#include "sandbox/account_book.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// kNewbie has to match a login_name in PlatformUsers(), or SignInToPlatform fails; the tests
// expect its sign-in to yield kNewbieMember.
constexpr const char* kNewbie = "tb_newbie";
constexpr int64_t kNewbieMember = 1005550111;

class AffiliateAuthTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // kUnauthorisedUser (user 10002) has no affiliate session; the signed authorize link in the
    // first test carries its id 10002.
    SignIn(kUnauthorisedUser);
  }

  // Signs in to the sandbox's affiliate platform as the browser would and
  // gives the view the cookies the browser would then hold.
  void SignInToPlatform(const std::string& login_name) {
    // Looks the name up among the platform users to post its password; an unknown name falls
    // through to FAIL.
    for (const PlatformUser& user : PlatformUsers()) {
      if (user.login_name != login_name) continue;
      HttpResponse response;
      ASSERT_TRUE(ServiceHttpClient().Post(
          response, App().services.taobao_login + "/member/login.jhtml",
          "TPL_username=" + user.login_name + "&TPL_password=" + user.password));
      // Only the reply's cookies are kept; DocumentComplete later reads them from the view, as the
      // cookie cases below show.
      view_.set_cookies(response.cookies);
      return;
    }
    FAIL() << login_name;
  }

  std::string AffiliatePage() const {
    return BrowserAddress(App().services.affiliate_main + "/index.htm");
  }

  RecordingAuthView view_;
  RecordingPrompter prompter_;
  std::atomic<int> wakes_{0};
  // Declared after view_, prompter_ and wakes_ because it is built from them and members
  // initialise in declaration order; the callback counts how often the loop is woken.
  AffiliateAuthorization auth_{view_, prompter_, [this] { ++wakes_; }};
};

TEST_F(AffiliateAuthTest, AddressesOfTheLoginAndAuthorizePages) {
  App().services.taobao_login = "login.example.net";
  App().services.oauth_authorize = "https://oauth.example.net";
  App().services.oauth_client_id = "2345";
  App().services.oauth_service = "karvo.example.net";
  EXPECT_EQ(AffiliateLoginUrl(),
            "http://login.example.net/member/login.jhtml?style=mini&newMini2=true&from=alimama"
            "&redirectURL=http%3A%2F%2Flogin.example.net%2Fmember%2Ftaobaoke%2Flogin.htm%3Fis_"
            "login%3d1&full_redirect=true&disableQuickLogin=true");
  EXPECT_EQ(AuthorizeUrl(),
            "https://oauth.example.net/authorize?response_type=code&client_id=2345"
            "&redirect_uri=http://karvo.example.net/tb-session/create");

  // t is the local time the link is signed with. The expected link appends the user id, member id,
  // t and the sign, as in /10002/1005550111/<t>/<sign>.
  App().EditSession([&](SessionSnapshot& s) { s.alimama_member_id = kNewbieMember; });
  const int64_t t = TimeValueFromLocalTime(env_.LocalNow());
  EXPECT_EQ(auth_.SignedAuthorizeUrl(), AuthorizeUrl() + "/10002/1005550111/" + std::to_string(t) +
                                            "/" + AuthorizeLinkSign(kUnauthorisedUser.user_id, t));
}

// Which finished pages start the member-id thread, and which refresh the
// cookie that the probes send.
TEST_F(AffiliateAuthTest, OnlyAnAffiliatePageWithATokenStartsTheMemberThread) {
  struct Case {
    const char* name;
    std::string url;
    std::string cookies;
    bool starts;
  } cases[] = {
      {"affiliate page with token", AffiliatePage(), "cookie2=ab; _tb_token_=e3f1; unb=22", true},
      {"no token cookie", AffiliatePage(), "cookie2=ab; unb=22", false},
      {"token without a value", AffiliatePage(), "cookie2=ab; _tb_token_=; unb=22", false},
      {"no cookies at all", AffiliatePage(), "", false},
      {"another host", "http://login.example.net/member/login.jhtml", "_tb_token_=e3f1", false},
      {"blank page", "about:blank", "_tb_token_=e3f1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the stored cookie each round shows whether this page copied the view's cookies
    // into the session.
    App().EditSession([&](SessionSnapshot& s) { s.alimama_cookie = "before"; });
    view_.set_cookies(c.cookies);
    EXPECT_EQ(auth_.DocumentComplete(c.url), c.starts);
    // Called for every case, whether or not a thread started, so no case leaves a thread running
    // into the next.
    auth_.JoinMemberThread();
    // In these cases a page refreshes the stored cookie exactly when it starts the thread.
    EXPECT_EQ(App().Session().alimama_cookie, c.starts ? c.cookies : "before");
  }
}

TEST_F(AffiliateAuthTest, SignedInUserGetsTheMemberIdAndTheAuthorizeTimer) {
  SignInToPlatform(kNewbie);
  const uint32_t start = env_.TickCount();
  ASSERT_TRUE(auth_.DocumentComplete(AffiliatePage()));
  auth_.JoinMemberThread();
  EXPECT_EQ(App().Session().alimama_member_id, kNewbieMember);
  EXPECT_THAT(view_.Calls(),
              ElementsAre("loading:正在获取联盟ID..", "tips:准备打开授权页面...", "timer:2000"));
  // No virtual time passes: a successful probe goes straight to the tips and the 2000 ms timer.
  EXPECT_EQ(env_.TickCount() - start, 0u);
  EXPECT_FALSE(auth_.member_thread_busy());
  EXPECT_TRUE(prompter_.Questions().empty());

  // Signing in again reads the member id again.
  EXPECT_TRUE(auth_.DocumentComplete(AffiliatePage()));
  auth_.JoinMemberThread();
}

TEST_F(AffiliateAuthTest, SecondPageWhileTheThreadRunsStartsNoneButRefreshesTheCookie) {
  sandbox_.Fault("member=busy");  // the thread then pauses 5 s before the timer
  SignInToPlatform(kNewbie);
  {
    // Holding the clock keeps the thread in its pause while the next page
    // finishes.
    FakeEnv::Attach hold(env_);
    ASSERT_TRUE(auth_.DocumentComplete(AffiliatePage()));
    // A different token lets the check below tell the second page's cookie apart from the first
    // page's.
    view_.set_cookies("_tb_token_=second");
    EXPECT_FALSE(auth_.DocumentComplete(AffiliatePage()));
    EXPECT_TRUE(auth_.member_thread_busy());
    EXPECT_EQ(App().Session().alimama_cookie, "_tb_token_=second");
    auth_.JoinMemberThread();
  }
  const std::vector<std::string> calls = view_.Calls();
  // Only one thread ran across both pages, so its loading line appears once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "loading:正在获取联盟ID.."), 1);
}

TEST_F(AffiliateAuthTest, ProbeFailuresLeadToTheAuthorizePageAfterAPause) {
  struct Case {
    const char* name;
    const char* fault;
    int64_t known_member_id;
    std::vector<std::string> calls;
    uint32_t pause_ms;
  } cases[] = {
      // The JSONP probe runs last and finds no id on the overload page.
      {"overload page",
       "member=busy",
       0,
       {"loading:正在获取联盟ID..", "tips:获取联盟ID失败(2)，准备直接授权",
        "tips:准备打开授权页面...", "timer:2000"},
       5000},
      {"limit page",
       "member=limit",
       0,
       {"loading:正在获取联盟ID..", "tips:获取联盟ID失败(9)，准备直接授权",
        "tips:准备打开授权页面...", "timer:2000"},
       5000},
      {"platform down",
       "primary.down",
       0,
       {"loading:正在获取联盟ID..", "tips:获取联盟ID失败(1)，准备直接授权",
        "tips:准备打开授权页面...", "timer:2000"},
       5000},
      // The session service already named the member: no failure shown.
      {"member id already known",
       "member=busy",
       kNewbieMember,
       {"loading:正在获取联盟ID..", "tips:准备打开授权页面...", "timer:2000"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAuthView view;
    // A fresh view and authorization for each case, so recorded calls and thread state cannot
    // carry over from one case to the next.
    AffiliateAuthorization fresh(view, prompter_, [] {});
    // The previous case's fault is cleared before this case's fault is applied, so only c.fault is
    // in force.
    sandbox_.ClearFaults();
    App().EditSession([&](SessionSnapshot& s) { s.alimama_member_id = c.known_member_id; });
    view.set_cookies("_tb_token_=e3f1");
    sandbox_.Fault(c.fault);
    const uint32_t start = env_.TickCount();
    ASSERT_TRUE(fresh.DocumentComplete(AffiliatePage()));
    fresh.JoinMemberThread();
    EXPECT_EQ(view.Calls(), c.calls);
    // A failing probe costs a 5000 ms pause of virtual time before the authorize page; a member id
    // that is already known skips both the failure tip and the pause.
    EXPECT_EQ(env_.TickCount() - start, c.pause_ms);
    // A failed probe leaves the member id as it was, which is 0 in the first three cases.
    EXPECT_EQ(App().Session().alimama_member_id, c.known_member_id);
  }
}

TEST_F(AffiliateAuthTest, DeniedAsksAndOpensTheOverviewOnYes) {
  sandbox_.Fault("member=deny");
  SignInToPlatform(kNewbie);

  // Answering no keeps the normal path: the restricted tip is followed by the authorize tips and
  // the timer.
  prompter_.QueueAnswer(false);
  ASSERT_TRUE(auth_.DocumentComplete(AffiliatePage()));
  auth_.JoinMemberThread();
  EXPECT_THAT(
      prompter_.Questions(),
      ElementsAre("联盟访问受限|获取联盟ID失败，检测到是访问联盟受限。\r\n\r\n"
                  "请重启路由器和猫后，打开联盟网页后台查看并解除,\r\n是否现在进入联盟网页？"));
  EXPECT_THAT(view_.Calls(),
              ElementsAre("loading:正在获取联盟ID..", "tips:访问联盟受限，获取联盟ID失败",
                          "tips:准备打开授权页面...", "timer:2000"));

  // Answering yes opens the publisher overview externally and hides the window instead of starting
  // the timer.
  prompter_.QueueAnswer(true);
  ASSERT_TRUE(auth_.DocumentComplete(AffiliatePage()));
  auth_.JoinMemberThread();
  const std::vector<std::string> calls = view_.Calls();
  // The first four calls belong to the first page, so the second page's calls start at index 4.
  EXPECT_THAT(std::vector(calls.begin() + 4, calls.end()),
              ElementsAre("loading:正在获取联盟ID..", "tips:访问联盟受限，获取联盟ID失败",
                          "external:" + BrowserAddress(App().services.affiliate_publisher) +
                              "/manage/overview/index.htm",
                          "hide"));
  // Back in the window after clearing the block, a sign-in tries again.
  EXPECT_FALSE(auth_.member_thread_busy());
  sandbox_.ClearFaults();
  // With the fault cleared the thread is free again, and the member id is read successfully.
  EXPECT_TRUE(auth_.DocumentComplete(AffiliatePage()));
  auth_.JoinMemberThread();
  EXPECT_EQ(App().Session().alimama_member_id, kNewbieMember);
}

TEST_F(AffiliateAuthTest, SuccessPageClearsTheSessionAndWakesTheLoop) {
  // The shared mobile is set both in the session and in the settings file, so the test can see the
  // success page clear each of them.
  App().EditSession([&](SessionSnapshot& s) { s.share_mobile = "13800000003"; });
  App().settings.SaveSharedSession("13800000003");
  SessionSnapshot session;
  session.session_key = "old-key";
  session.state = SessionState::kNotAuthorised;
  session.alimama_member_id = kNewbieMember;
  // A member id is set to show that the success page keeps it while it drops the session key and
  // state.
  App().SetSession(session);

  // The success page starts no thread, so DocumentComplete returns false; the view is only hidden.
  EXPECT_FALSE(
      auth_.DocumentComplete(BrowserAddress(App().services.oauth_service) + "/tb-session/success"));
  EXPECT_THAT(view_.Calls(), ElementsAre("hide"));
  const SessionSnapshot after = App().Session();
  EXPECT_EQ(after.session_key, "");
  EXPECT_EQ(after.state, SessionState::kUnknown);
  EXPECT_EQ(after.alimama_member_id, kNewbieMember);
  EXPECT_EQ(App().Session().share_mobile, "");
  EXPECT_THAT(ReadFileBytes(App().settings.path), Not(HasSubstr("13800000003")));
  // One wake, from the success page.
  EXPECT_EQ(wakes_, 1);
}

TEST_F(AffiliateAuthTest, SavingTheShareMobileDropsBlanksAndAnEmptyTextClearsIt) {
  // Blanks inside and around the number are dropped before saving: " 138 0000 0003 " becomes
  // 13800000003.
  auth_.SaveShareMobile(" 138 0000 0003 ");
  EXPECT_EQ(App().Session().share_mobile, "13800000003");
  EXPECT_THAT(ReadFileBytes(App().settings.path), HasSubstr("session_from_mobile=13800000003"));
  // An empty text clears the saved mobile in both the session and the settings file.
  auth_.SaveShareMobile("");
  EXPECT_EQ(App().Session().share_mobile, "");
  EXPECT_THAT(ReadFileBytes(App().settings.path), Not(HasSubstr("13800000003")));
  // Each save wakes the loop once and hides the view once, so two saves give 2 wakes and two
  // hides.
  EXPECT_EQ(wakes_, 2);
  EXPECT_THAT(view_.Calls(), ElementsAre("hide", "hide"));
}

}  // namespace
}  // namespace velmora
