/*
 * Tests the member-identity probes against the sandbox. A fixture helper signs in through the
 * sandbox login form and copies the returned cookies into the app session, where the probes read
 * them. Each test then arranges a fault or a fixed reply and checks three things: the result code,
 * and the member id and nickname the probe fills in. ProbeUnionPubContext reads a JSON page,
 * ProbeLogInfo reads a JSONP page, and ReadMemberIdentity tries one after the other and stores a
 * success in the session. The app session and the sandbox fault state are shared across cases, so
 * each case clears both before arranging its own.
 */
#include "net/member_probes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixed_reply_host.h"
#include "net/service_http.h"
#include "service_test_base.h"

namespace velmora {
namespace {

class MemberProbesTest : public ServiceTest {
 protected:
  // Signs in to the sandbox's affiliate platform as a browser would and
  // hands its cookies to the probes.
  void SignInToPlatform(const PlatformUser& user) {
    HttpClient client = ServiceHttpClient();
    HttpResponse response;
    ASSERT_TRUE(client.Post(response, App().services.taobao_login + "/member/login.jhtml",
                            "TPL_username=" + user.login_name + "&TPL_password=" + user.password));
    // A reply without a _tb_token_ cookie means the sign-in did not take; the body is printed to
    // show what the login page said instead.
    ASSERT_NE(response.cookies.find("_tb_token_="), std::string::npos) << response.body;
    // The whole cookie string, not only the token, goes into the session; the probes send it back
    // verbatim as their Cookie header.
    App().EditSession([&](SessionSnapshot& s) { s.alimama_cookie = response.cookies; });
  }
};

// Each case pairs a sandbox fault string and whether to sign in with the result the union probe
// must give, so every MemberProbeResult value is reached through a real page.
TEST_F(MemberProbesTest, EveryResultThroughAnArrangedPage) {
  const PlatformUser& user = PlatformUsers()[0];
  struct Case {
    const char* name;
    std::string fault;
    bool signed_in;
    MemberProbeResult expected;
  } cases[] = {
      {"member found", "clear", true, MemberProbeResult::Ok},
      {"host down", "primary.down", true, MemberProbeResult::RequestFailed},
      {"no member id", "member=no-member", true, MemberProbeResult::NoMemberId},
      {"HTML instead of JSON", "primary.nonjson", true, MemberProbeResult::Unrecognised},
      {"no cookies", "clear", false, MemberProbeResult::NotLoggedIn},
      {"platform says not logged in", "member=not-logged-in", true, MemberProbeResult::NotLoggedIn},
      {"overload page", "member=busy", true, MemberProbeResult::Busy},
      {"deny page", "member=deny", true, MemberProbeResult::Denied},
      {"limit page", "member=limit", true, MemberProbeResult::Limited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and cookies are reset first so one case's arrangement cannot leak into the next.
    sandbox_.ClearFaults();
    App().EditSession([](SessionSnapshot& s) { s.alimama_cookie.clear(); });
    if (c.signed_in) SignInToPlatform(user);
    // The fault is armed only after sign-in, so the login request runs with no fault set.
    sandbox_.Fault(c.fault);
    // member_id starts at 0 and must still be 0 after every non-Ok result, so a failed probe
    // leaves no partial identity behind.
    int64_t member_id = 0;
    std::string nickname;
    EXPECT_EQ(ProbeUnionPubContext(member_id, nickname), c.expected);
    if (c.expected == MemberProbeResult::Ok) {
      EXPECT_EQ(member_id, user.member_id);
      EXPECT_EQ(nickname, user.nick);
    } else {
      EXPECT_EQ(member_id, 0);
    }
  }

  // A client error answers "no member id"; the login frame "not logged in".
  sandbox_.ClearFaults();
  // A path the host does not serve gives a client error, which the probe reports as NoMemberId
  // rather than RequestFailed.
  App().services.affiliate_publisher = App().services.affiliate_main + "/missing";
  int64_t member_id = 0;
  std::string nickname;
  EXPECT_EQ(ProbeUnionPubContext(member_id, nickname), MemberProbeResult::NoMemberId);
  App().EditSession([](SessionSnapshot& s) { s.alimama_cookie.clear(); });
  HttpClient client = ServiceHttpClient();
  HttpResponse home;
  // With the cookies cleared, the affiliate home page is the login frame, and
  // ClassifyAffiliatePage can classify any response, not only a probe's own.
  ASSERT_TRUE(client.Get(home, App().services.affiliate_main + "/index.htm"));
  EXPECT_EQ(ClassifyAffiliatePage(home), MemberProbeResult::NotLoggedIn);
}

TEST_F(MemberProbesTest, LogInfoReadsTheJsonpPage) {
  const PlatformUser& user = PlatformUsers()[1];  // a Chinese nick, sent as \u escapes
  SignInToPlatform(user);
  int64_t member_id = 0;
  std::string nickname;
  EXPECT_EQ(ProbeLogInfo(member_id, nickname), MemberProbeResult::Ok);
  EXPECT_EQ(member_id, user.member_id);
  EXPECT_EQ(nickname, user.nick);

  // These faults stack on the signed-in session; member_id is not reset between calls, so only the
  // result code is checked here.
  sandbox_.Fault("member=no-member");
  EXPECT_EQ(ProbeLogInfo(member_id, nickname), MemberProbeResult::NoMemberId);
  sandbox_.Fault("member=not-logged-in");
  EXPECT_EQ(ProbeLogInfo(member_id, nickname), MemberProbeResult::NotLoggedIn);
}

// FixedReplyHost serves each body verbatim, reaching parse cases the sandbox has no fault for. A
// member id of "12a" is not a whole number: the result is still Ok, but id and nick stay empty. A
// JSONP memberID given as a string leaves the id at 0 while the nickname is still read. A doubled
// backslash and a single one before u4e2d must both decode to the same character.
TEST_F(MemberProbesTest, PagesTheSandboxNeverSends) {
  struct Case {
    std::string body;
    bool union_probe;
    MemberProbeResult expected;
    int64_t member_id;
    std::string nickname;
  } cases[] = {
      {R"({"data":{"memberid":"12345","mmNick":"n"}})", true, MemberProbeResult::Ok, 12345, "n"},
      {R"({"data":{"memberid":"12a"}})", true, MemberProbeResult::Ok, 0, ""},
      {R"({"data":{}})", true, MemberProbeResult::NoMemberId, 0, ""},
      {R"({"data":"x"})", true, MemberProbeResult::Unrecognised, 0, ""},
      {R"(__jp0({"data":{"memberID":42,"nickName":"\\u4e2d"},"success":true});)", false,
       MemberProbeResult::Ok, 42, "中"},
      {R"(__jp0({"data":{"memberID":42,"nickName":"a\u4E2Db"}});)", false, MemberProbeResult::Ok,
       42, "a中b"},
      {R"(__jp0({"data":{"memberID":"42","nickName":"x"}});)", false, MemberProbeResult::Ok, 0,
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FixedReplyHost host(c.body);
    // Both services point at the same host under different prefixes, so whichever probe runs gets
    // the fixed body.
    App().services.affiliate_publisher = host.Base("/pub");
    App().services.affiliate_main = host.Base("/main");
    int64_t member_id = 0;
    std::string nickname;
    MemberProbeResult result = c.union_probe ? ProbeUnionPubContext(member_id, nickname)
                                             : ProbeLogInfo(member_id, nickname);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(member_id, c.member_id);
    EXPECT_EQ(nickname, c.nickname);
  }
}

TEST_F(MemberProbesTest, RequestsCarryTheHomePageAndTheCookiesWhenThereAreAny) {
  FixedReplyHost host(R"({"data":{"memberid":1}})");
  App().services.affiliate_publisher = host.Base("/pub");
  App().services.affiliate_main = host.Base("/main");
  int64_t member_id = 0;
  std::string nickname;
  App().EditSession([](SessionSnapshot& s) { s.alimama_cookie = "_tb_token_=abc; cookie2=x"; });
  ProbeUnionPubContext(member_id, nickname);
  EXPECT_EQ(host.LastHeader("Referer"), "http://" + host.Base("/main") + "/index.htm");
  EXPECT_EQ(host.LastHeader("Cookie"), "_tb_token_=abc; cookie2=x");

  App().EditSession([](SessionSnapshot& s) { s.alimama_cookie.clear(); });
  ProbeLogInfo(member_id, nickname);
  // With no cookies the header is omitted altogether rather than sent empty.
  EXPECT_EQ(host.LastHeader("Cookie"), std::nullopt);
}

TEST_F(MemberProbesTest, ReadMemberIdentityFallsBackToTheSecondProbe) {
  const PlatformUser& user = PlatformUsers()[0];
  SignInToPlatform(user);
  // A dead publisher host makes the first probe fail, so the identity must come from getLogInfo,
  // requested exactly once.
  App().services.affiliate_publisher = DeadHost("/pub-alimama");
  EXPECT_EQ(ReadMemberIdentity(), MemberProbeResult::Ok);
  EXPECT_EQ(App().Session().alimama_member_id, user.member_id);
  EXPECT_EQ(App().Session().alimama_member_nick, user.nick);
  EXPECT_EQ(sandbox_.Requests("getLogInfo").size(), 1u);

  // Both failing: the last probe's result, and nothing stored.
  ResetAppForTest();
  SetUp();
  // The busy page fails the first probe and the JSONP probe then finds no member id. The second
  // probe's answer is what ReadMemberIdentity returns.
  sandbox_.Fault("member=busy");
  SignInToPlatform(user);
  EXPECT_EQ(ReadMemberIdentity(), MemberProbeResult::NoMemberId);
  EXPECT_EQ(App().Session().alimama_member_id, 0);

  // Sent to the deny or limit page: that answer is kept, since the JSONP
  // probe lands there too and could only say "no member id".
  for (const auto& [fault, expected] : {std::pair{"member=deny", MemberProbeResult::Denied},
                                        std::pair{"member=limit", MemberProbeResult::Limited}}) {
    SCOPED_TRACE(fault);
    sandbox_.ClearFaults();
    sandbox_.Fault(fault);
    // The JSONP probe must still be sent exactly once even though its answer is discarded in
    // favour of Denied or Limited.
    const size_t log_info_before = sandbox_.Requests("getLogInfo").size();
    EXPECT_EQ(ReadMemberIdentity(), expected);
    EXPECT_EQ(sandbox_.Requests("getLogInfo").size(), log_info_before + 1);
    EXPECT_EQ(App().Session().alimama_member_id, 0);
  }
}

}  // namespace
}  // namespace velmora
