/*
 * Tests the session client's query, update and refresh against the in-process sandbox, checking
 * result codes, messages, what App()'s session snapshot and state hold afterwards, and the request
 * bodies the sandbox recorded. Each test signs in first, since the calls take the user from App().
 * Request counts show which calls a refresh made.
 */
#include "net/session_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/sign.h"
#include "service_test_base.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;

class SessionClientTest : public ServiceTest {};

TEST_F(SessionClientTest, QueryCodesAndMessages) {
  struct Case {
    const char* name;
    SandboxAccount account;
    std::string fault;
    bool dead_host;
    int code;
    std::string message;
  } cases[] = {
      {"authorised", kAuthorisedUser, "clear", false, 0, "获取授权成功"},
      {"no session", kUnauthorisedUser, "clear", false, 1, "获取授权失败，该账号尚未授权淘宝联盟"},
      {"no reply", kAuthorisedUser, "clear", true, 2, "无法连接API服务器"},
      {"not JSON", kAuthorisedUser, "primary.nonjson", false, 3, "解析数据错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds App() so no session from an earlier case remains, which the failure check
    // relies on. The sandbox is not rebuilt, so its request log spans all four cases.
    ResetAppForTest();
    SetUp();
    SignIn(c.account);
    // Nothing listens on port 1 of the loopback address, so the connection fails and the result is
    // code 2.
    if (c.dead_host) App().services.oauth_service = DeadHost("");
    // The fault name picks the sandbox's reply. The non-JSON reply gives code 3.
    sandbox_.Fault(c.fault);

    ApiResult result = QuerySessionByUser();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.detail, "");
    SessionSnapshot session = App().Session();
    if (c.code == 0) {
      EXPECT_FALSE(session.session_key.empty());
      EXPECT_EQ(session.alimama_member_id, 1001234567);
      EXPECT_FALSE(session.taobao_user_id.empty());
    } else {
      EXPECT_EQ(session, SessionSnapshot());  // nothing written on failure
    }
  }
  // The last query comes from the final case, which is signed in as the authorised account,
  // user_id 10001.
  auto request = sandbox_.Requests("/tb-session/query");
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(request.back().body,
            "appkey=velmora&user_id=10001&sign=" + SessionQuerySign(kAuthorisedUser.user_id));
}

TEST_F(SessionClientTest, UpdateCodesAndMessages) {
  SignIn(kUnauthorisedUser);
  ApiResult stored = UpdateSession(42, "key-1", "tb 1", "中文昵称", "2024-04-01 10:00:00");
  EXPECT_EQ(stored.code, 0);
  EXPECT_EQ(stored.message, "传授权成功");
  // The nick is percent-encoded; the expiry goes with its blank.
  auto update = sandbox_.Requests("/tb-session/update");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_THAT(update[0].body,
              HasSubstr("&session_key=key-1&taobao_user_id=tb%201&taobao_user_nick=%e4%b8%ad%e6"
                        "%96%87%e6%98%b5%e7%a7%b0&session_expire_time=2024-04-01 10:00:00"
                        "&alimama_member_id=42&sign="));

  // An empty session_key is refused with code 1. The query below shows that key-1 was kept.
  ApiResult refused = UpdateSession(42, "", "tb", "nick", "");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.message, "上传授权失败，session_key不能为空");
  // The stored session is what the service now answers for the account.
  ASSERT_EQ(QuerySessionByUser().code, 0);
  EXPECT_EQ(App().Session().session_key, "key-1");
  EXPECT_EQ(App().Session().taobao_user_nick, "中文昵称");
}

TEST_F(SessionClientTest, ByMobileRefreshWithANewKeySendsExactlyOneUpdate) {
  SignIn(kSharingUser);
  // With a share mobile set, the refresh queries by that mobile instead of by user.
  App().EditSession([&](SessionSnapshot& s) { s.share_mobile = kAuthorisedUser.mobile; });
  RefreshSession();

  EXPECT_EQ(App().session_state(), SessionState::kAuthorised);
  EXPECT_EQ(sandbox_.Requests("/tb-session/query").size(), 1u);
  EXPECT_THAT(sandbox_.Requests("/tb-session/query")[0].body, HasSubstr("&mobile=13800000001&"));
  // The fetched key is new to this account, so one update stores it under the sharing account's
  // user_id 10003.
  ASSERT_EQ(sandbox_.Requests("/tb-session/update").size(), 1u);
  EXPECT_THAT(sandbox_.Requests("/tb-session/update")[0].body,
              HasSubstr("&user_id=10003&session_key=" + App().Session().session_key + "&"));
  EXPECT_EQ(App().session_check_tick, env_.TickCount());

  // The sharing account now holds the session itself.
  App().EditSession([](SessionSnapshot& s) { s.share_mobile.clear(); });
  SessionSnapshot shared = App().Session();
  ASSERT_EQ(QuerySessionByUser().code, 0);
  EXPECT_EQ(App().Session(), shared);
}

TEST_F(SessionClientTest, TheSameKeyAgainLeavesTheStateAsItWas) {
  SignIn(kAuthorisedUser);
  RefreshSession();
  ASSERT_EQ(App().session_state(), SessionState::kAuthorised);

  // The order API rejected the session; the service still holds the same key.
  App().set_session_state(SessionState::kNotAuthorised);
  // A refresh that finds the key already held changes the state in neither direction.
  RefreshSession();
  EXPECT_EQ(App().session_state(), SessionState::kNotAuthorised);

  App().set_session_state(SessionState::kAuthorised);
  RefreshSession();
  EXPECT_EQ(App().session_state(), SessionState::kAuthorised);
  EXPECT_EQ(sandbox_.Requests("/tb-session/update").size(), 0u);  // by user: no update
}

TEST_F(SessionClientTest, NothingToFetchMovesUnknownToTwoOnly) {
  SignIn(kUnauthorisedUser);
  // The first refresh on an account with nothing to fetch sets kNotAuthorised. A later one leaves
  // a state that was set by hand.
  RefreshSession();
  EXPECT_EQ(App().session_state(), SessionState::kNotAuthorised);
  App().set_session_state(SessionState::kAuthorised);
  RefreshSession();
  EXPECT_EQ(App().session_state(), SessionState::kAuthorised);
}

}  // namespace
}  // namespace velmora
