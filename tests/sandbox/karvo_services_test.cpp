// The account login, the session service and the order API answer with
// exactly the members and codes their clients read.
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/sign.h"
#include "sandbox_http.h"

namespace velmora {
namespace {

// Builds a login form body. appkey defaults to the one the sandbox accepts.
std::string LoginBody(const std::string& mobile, const std::string& pwd,
                      const std::string& appkey = "velmora") {
  return fmt::format("appkey={}&mobile={}&pwd={}", appkey, mobile, pwd);
}

TEST(SandboxLogin, AnswersStatusAndAccountMembers) {
  SandboxFixture sandbox;
  sandbox.SetClock("2026-03-01 08:09:10");
  const std::string path = "/v1/auth/login?v=1.29&f=velmora";

  // The clearing test account logs in with the demo password.
  Reply ok = PostForm(sandbox.PrimaryHost(), path, LoginBody(kClearingUser.mobile, "demo123"));
  ASSERT_TRUE(ok.ok);
  auto doc = Json(ok.body);
  ASSERT_TRUE(doc.IsObject()) << ok.body;
  EXPECT_EQ(doc["status"].GetInt(), 200);
  EXPECT_TRUE(doc["user_id"].IsInt64());
  EXPECT_EQ(doc["user_id"].GetInt64(), kClearingUser.user_id);
  EXPECT_EQ(Text(doc, "nickname"), "清库测试");
  EXPECT_TRUE(doc["edition"].IsInt());
  EXPECT_EQ(doc["data_mode"].GetInt(), 2);
  // Beijing time of the sandbox clock, whatever the request took.
  EXPECT_EQ(Text(doc, "now").substr(0, 16), "2026-03-01 08:09");

  // The percent-encoded password decodes to the right one and succeeds. A wrong password or
  // unknown mobile gives 401, and a wrong appkey or a body without mobile and password gives 400.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {LoginBody(kAuthorisedUser.mobile, "demo123"), 200},
      {LoginBody(kAuthorisedUser.mobile, "demo%31%323"), 200},  // percent-encoded password
      {LoginBody(kAuthorisedUser.mobile, "demo124"), 401},
      {LoginBody("13900000000", "demo123"), 401},
      {LoginBody(kAuthorisedUser.mobile, "demo123", "other"), 400},
      {"appkey=velmora", 400},
  };
  for (const Case& c : cases) {
    Reply reply = PostForm(sandbox.PrimaryHost(), path, c.body);
    auto d = Json(reply.body);
    ASSERT_TRUE(d.IsObject() && d["status"].IsInt()) << c.body << " -> " << reply.body;
    EXPECT_EQ(d["status"].GetInt(), c.status) << c.body;
    if (c.status != 200) {
      // Every refusal must carry a msg text.
      EXPECT_NE(Text(d, "msg"), "<none>") << c.body;
    }
  }
}

TEST(SandboxSession, QueryByUserAndByMobileWithSigns) {
  SandboxFixture sandbox;
  const std::string host = sandbox.PrimaryHost();
  // Queries the session service by user id with the given sign and returns the parsed reply.
  auto by_user = [&](int64_t user, const std::string& sign) {
    return Json(PostForm(host, "/tb-session/query",
                         fmt::format("appkey=velmora&user_id={}&sign={}", user, sign))
                    .body);
  };

  auto authorised = by_user(kAuthorisedUser.user_id, SessionQuerySign(kAuthorisedUser.user_id));
  ASSERT_TRUE(authorised.IsObject());
  EXPECT_EQ(authorised["status"].GetInt(), 200);
  ASSERT_TRUE(authorised["session_key"].IsString());
  const std::string key = authorised["session_key"].GetString();
  EXPECT_FALSE(key.empty());
  EXPECT_NE(Text(authorised, "taobao_user_id"), "<none>");
  EXPECT_EQ(Text(authorised, "taobao_user_nick"), "星河优选旗舰");
  // 19 characters is the length of a time text written as year-month-day hour:minute:second.
  EXPECT_EQ(Text(authorised, "session_expire_time").size(), 19u);
  EXPECT_EQ(authorised["alimama_member_id"].GetInt64(), 1001234567);

  // A user with no stored session gets a non-200 status, a msg and no session_key.
  auto none = by_user(kUnauthorisedUser.user_id, SessionQuerySign(kUnauthorisedUser.user_id));
  EXPECT_NE(none["status"].GetInt(), 200);
  EXPECT_FALSE(none.HasMember("session_key"));
  EXPECT_NE(Text(none, "msg"), "<none>");

  // A sign made for another user id is refused with 403 and no key.
  auto bad_sign = by_user(kAuthorisedUser.user_id, SessionQuerySign(kAuthorisedUser.user_id + 1));
  EXPECT_EQ(bad_sign["status"].GetInt(), 403);
  EXPECT_FALSE(bad_sign.HasMember("session_key"));

  // The sharing account reaches the authorised account's session by mobile.
  auto shared =
      Json(PostForm(host, "/tb-session/query",
                    fmt::format("appkey=velmora&mobile={}&sign={}", kAuthorisedUser.mobile,
                                SessionQueryByMobileSign(kAuthorisedUser.mobile)))
               .body);
  EXPECT_EQ(shared["status"].GetInt(), 200);
  EXPECT_EQ(Text(shared, "session_key"), key);
  // A sign over another mobile is refused the same way.
  auto shared_bad =
      Json(PostForm(host, "/tb-session/query",
                    fmt::format("appkey=velmora&mobile={}&sign={}", kAuthorisedUser.mobile,
                                SessionQueryByMobileSign("x")))
               .body);
  EXPECT_EQ(shared_bad["status"].GetInt(), 403);
}

TEST(SandboxSession, UpdateStoresTheSessionUnderTheAccount) {
  SandboxFixture sandbox;
  const std::string host = sandbox.PrimaryHost();
  const std::string key =
      sandbox.sandbox().accounts().SessionOfUser(kAuthorisedUser.user_id)->session_key;
  // Posts a session update for the sharing user carrying the authorised user's key. The nick is
  // percent-encoded and the expire time holds a raw blank.
  auto update = [&](const std::string& sign) {
    return Json(PostForm(host, "/tb-session/update",
                         fmt::format("appkey=velmora&user_id={}&session_key={}&taobao_user_id={}"
                                     "&taobao_user_nick={}&session_expire_time=2027-01-01 10:00:00"
                                     "&alimama_member_id=1001234567&sign={}",
                                     kSharingUser.user_id, key, "2200123456789",
                                     "%e6%98%9f%e6%b2%b3", sign))
                    .body);
  };
  // A sign over another key is refused with 403, and nothing is stored for the sharing user.
  EXPECT_EQ(update(SessionUpdateSign(kSharingUser.user_id, "other"))["status"].GetInt(), 403);
  EXPECT_FALSE(sandbox.sandbox().accounts().SessionOfUser(kSharingUser.user_id));

  auto ok = update(SessionUpdateSign(kSharingUser.user_id, key));
  EXPECT_EQ(ok["status"].GetInt(), 200);
  const auto stored = sandbox.sandbox().accounts().SessionOfUser(kSharingUser.user_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->session_key, key);
  EXPECT_EQ(stored->taobao_user_nick, "星河");                    // percent-decoded UTF-8
  EXPECT_EQ(stored->session_expire_time, "2027-01-01 10:00:00");  // blank kept
  EXPECT_EQ(stored->alimama_member_id, 1001234567);
}

// One order API page as the client asks for it.
struct OrderAsk {
  // The defaults describe a valid first page of count-type-1 lines by create time. The fixture's
  // clock stands two days past this start.
  std::string start = "2026-05-10 20:00:00";
  int page = 1;
  std::string query_type = "create_time";
  int count_type = 1;
  std::string session_key;
  std::string token = "kvd417";
  std::string appkey = "velmora";
  std::string sign;  // computed when empty
};

class SandboxOrders : public ::testing::Test {
 protected:
  // Builds the sandbox with the given daily line count and sets its clock past the default start
  // so those lines exist. key_ is the authorised user's stored session key.
  explicit SandboxOrders(int daily_lines = 3000) : sandbox_(Options(daily_lines)) {
    sandbox_.SetClock("2026-05-12 12:00:00");
    key_ = sandbox_.sandbox().accounts().SessionOfUser(kAuthorisedUser.user_id)->session_key;
  }
  static SandboxOptions Options(int daily_lines) {
    SandboxOptions options = SandboxFixture::DefaultOptions();
    options.daily_lines = daily_lines;
    return options;
  }

  // The download address the API answers, or "" when it gives none.
  std::string Ask(OrderAsk ask, const std::string& host = "") {
    // A missing session key and sign are filled in here, so a case that sets a wrong sign keeps
    // it.
    if (ask.session_key.empty()) ask.session_key = key_;
    if (ask.sign.empty()) ask.sign = OrderFetchSign(ask.session_key, ask.start);
    const std::string body = fmt::format(
        "appkey={}&user_id={}&token={}&sign={}&session_key={}&start_time={}&page_no={}"
        "&order_query_type={}&order_count_type={}&ret_type=url",
        ask.appkey, kAuthorisedUser.user_id, ask.token, ask.sign, ask.session_key, ask.start,
        ask.page, ask.query_type, ask.count_type);
    // The post itself must answer 200. Refusals only show in the document at the returned address,
    // so callers download it.
    Reply reply = PostForm(host.empty() ? sandbox_.PrimaryHost() : host, "/v1/get-sc-orders", body);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }
  rapidjson::Document Download(const std::string& address) {
    Reply reply = GetUrl(address);
    EXPECT_EQ(reply.status, 200) << address;
    return Json(reply.body);
  }
  rapidjson::Document Page(const OrderAsk& ask) { return Download(Ask(ask)); }

  // Returns the n_tbk_order array, or nullptr when the document is an error or its results hold no
  // array.
  static const rapidjson::Value* Orders(const rapidjson::Document& doc) {
    if (!doc.IsObject() || !doc.HasMember("tbk_sc_order_get_response")) return nullptr;
    const auto& results = doc["tbk_sc_order_get_response"]["results"];
    if (!results.HasMember("n_tbk_order")) return nullptr;
    return &results["n_tbk_order"];
  }
  // Returns the error's sub_code, or "<no error>" when the document is not an error response.
  static std::string SubCode(const rapidjson::Document& doc) {
    if (!doc.IsObject() || !doc.HasMember("error_response")) return "<no error>";
    return Text(doc["error_response"], "sub_code");
  }

  SandboxFixture sandbox_;
  std::string key_;
};

TEST_F(SandboxOrders, PageCarriesTheMembersTheClientReads) {
  // Both hosts take the request and answer with an address they serve.
  for (const std::string& host : {sandbox_.PrimaryHost(), sandbox_.BackupHost()}) {
    const std::string address = Ask(OrderAsk{}, host);
    // Each host answers with an address under its own /v1/results/.
    EXPECT_EQ(address.rfind("http://" + host + "/v1/results/", 0), 0u) << address;
    const auto doc = Download(address);
    const rapidjson::Value* orders = Orders(doc);
    ASSERT_NE(orders, nullptr);
    ASSERT_TRUE(orders->IsArray());
    ASSERT_GT(orders->Size(), 0u);
    for (const auto& o : orders->GetArray()) {
      EXPECT_TRUE(o["trade_parent_id"].IsInt64());
      EXPECT_TRUE(o["num_iid"].IsInt64());
      EXPECT_TRUE(o["item_title"].IsString());
      EXPECT_TRUE(o["item_num"].IsInt());
      const int status = o["tk_status"].GetInt();
      EXPECT_TRUE(status == 12 || status == 13 || status == 14) << status;  // none settled yet
      const std::string created = o["create_time"].GetString();
      // Only lines created inside the 20 minutes from the default start are listed, compared as
      // time texts.
      EXPECT_GE(created, "2026-05-10 20:00:00");
      EXPECT_LT(created, "2026-05-10 20:20:00");
      EXPECT_FALSE(o.HasMember("earning_time"));
      for (const char* amount :
           {"alipay_total_price", "income_rate", "commission_rate", "pub_share_pre_fee"}) {
        ASSERT_TRUE(o[amount].IsString()) << amount;
        // Amounts come as strings, and each must parse to more than zero.
        EXPECT_GT(std::atof(o[amount].GetString()), 0) << amount;
      }
      EXPECT_TRUE(o["site_id"].IsInt64());
      EXPECT_TRUE(o["site_name"].IsString());
      EXPECT_TRUE(o["adzone_id"].IsInt64());
      EXPECT_TRUE(o["adzone_name"].IsString());
    }
  }
}

TEST_F(SandboxOrders, CountTypesGiveDifferentLinesAndShares) {
  // Indexed by count type 1 or 2, so slot 0 stays unused.
  std::set<int64_t> seen[3];
  int type2_lines = 0;
  for (int count_type : {1, 2}) {
    for (const char* start : {"2026-05-10 20:00:00", "2026-05-10 20:20:00", "2026-05-10 20:40:00",
                              "2026-05-10 21:00:00"}) {
      OrderAsk ask;
      ask.start = start;
      ask.count_type = count_type;
      const auto doc = Page(ask);
      const rapidjson::Value* orders = Orders(doc);
      if (orders == nullptr) continue;
      for (const auto& o : orders->GetArray()) {
        seen[count_type].insert(o["trade_id"].GetInt64());
        if (count_type != 2) continue;
        ++type2_lines;
        // Third-party lines report a share below commission_rate x income_rate x price.
        const double pay = std::atof(o["alipay_total_price"].GetString());
        const double rate =
            std::atof(o["income_rate"].GetString()) * std::atof(o["commission_rate"].GetString());
        // Only lines whose full share exceeds 1 are checked, with a margin of 0.05. A product of
        // 6.0 demands a reported share below 5.95.
        if (pay * rate > 1) {
          EXPECT_LT(std::atof(o["pub_share_pre_fee"].GetString()), pay * rate - 0.05);
        }
      }
    }
  }
  EXPECT_GT(seen[1].size(), 0u);
  EXPECT_GT(type2_lines, 0);
  // No trade id appears under both count types.
  for (int64_t id : seen[2]) EXPECT_EQ(seen[1].count(id), 0u) << id;
}

class SandboxBusyOrders : public SandboxOrders {
 protected:
  // 40000 lines a day give one window several pages.
  SandboxBusyOrders() : SandboxOrders(40000) {}
};

TEST_F(SandboxBusyOrders, PagesOfHundredThenNoOrderArray) {
  OrderAsk ask;
  std::set<int64_t> ids;
  size_t total = 0;
  int page = 1;
  // Walks pages until one has no array or holds fewer than 100 lines. After a short page, the next
  // must have no array.
  for (;; ++page) {
    ask.page = page;
    const auto doc = Page(ask);
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value* orders = Orders(doc);
    if (orders == nullptr) {
      // Past the last page: a results object without the array.
      EXPECT_TRUE(doc["tbk_sc_order_get_response"]["results"].IsObject());
      break;
    }
    total += orders->Size();
    for (const auto& o : orders->GetArray()) ids.insert(o["trade_id"].GetInt64());
    if (orders->Size() < 100) {
      ++page;
      ask.page = page;
      EXPECT_EQ(Orders(Page(ask)), nullptr);
      break;
    }
  }
  // If page 3 is the first short page, the loop leaves page at 4 after checking the empty page 4.
  EXPECT_GT(page, 3);            // an evening window of a busy account spans several pages
  // Every collected line is distinct, so pages do not overlap.
  EXPECT_EQ(ids.size(), total);  // no line on two pages
}

TEST_F(SandboxOrders, SettledLinesAppearBySettleTimeWithEarningTime) {
  // Lines created on 05-01 settle between 05-04 and 05-21; move the clock past all.
  sandbox_.SetClock("2026-06-01 00:00:00");
  OrderAsk create;
  create.start = "2026-05-01 21:00:00";
  const auto created = Page(create);
  ASSERT_NE(Orders(created), nullptr);
  int settled = 0, invalid = 0;
  for (const auto& o : Orders(created)->GetArray()) {
    const int status = o["tk_status"].GetInt();
    // With the clock past every settle time, each line has status 3, counted as settled here, or
    // 13, counted as invalid.
    ASSERT_TRUE(status == 3 || status == 13) << status;
    if (status == 13) {
      ++invalid;
      continue;
    }
    ++settled;
    const std::string earning = o["earning_time"].GetString();
    // The same line is listed by settlement time in the window that holds it.
    OrderAsk by_settle;
    by_settle.query_type = "settle_time";
    by_settle.start = earning;
    // Asking by settle_time from the line's own earning_time must list that line. Every listed
    // earning_time must be at or after that start.
    const auto doc = Page(by_settle);
    ASSERT_NE(Orders(doc), nullptr) << earning;
    bool found = false;
    for (const auto& s : Orders(doc)->GetArray()) {
      EXPECT_GE(std::string(s["earning_time"].GetString()), earning);
      found = found || s["trade_id"].GetInt64() == o["trade_id"].GetInt64();
    }
    EXPECT_TRUE(found) << earning;
    // Five settled lines are enough to check; the rest are skipped.
    if (settled >= 5) break;
  }
  EXPECT_GT(settled, 0);
  (void)invalid;
}

TEST_F(SandboxOrders, LinesAgeWithTheSandboxClock) {
  OrderAsk ask;
  ask.start = "2026-05-10 20:00:00";
  const auto young = Page(ask);
  std::map<int64_t, int> before;
  for (const auto& o : Orders(young)->GetArray())
    before[o["trade_id"].GetInt64()] = o["tk_status"].GetInt();
  // After 25 days, every line of the same window must have status 3 or 13.
  sandbox_.AdvanceClock(25 * 86400);
  const auto old = Page(ask);
  int changed = 0;
  for (const auto& o : Orders(old)->GetArray()) {
    const int status = o["tk_status"].GetInt();
    EXPECT_TRUE(status == 3 || status == 13);
    EXPECT_EQ(before.count(o["trade_id"].GetInt64()), 1u);
    if (status != before[o["trade_id"].GetInt64()]) ++changed;
  }
  // The window keeps the same lines; only their status moves.
  EXPECT_EQ(Orders(old)->Size(), before.size());
  EXPECT_GT(changed, 0);
}

TEST_F(SandboxOrders, RejectionsComeAsErrorResponses) {
  struct Case {
    const char* name;
    OrderAsk ask;
    std::string sub_code;
  };
  // Each case breaks one part of an otherwise valid ask. The wrong sign is made over a start one
  // second off.
  OrderAsk wrong_sign;
  wrong_sign.sign = OrderFetchSign(key_, "2026-05-10 20:00:01");
  OrderAsk wrong_token;
  // Token, appkey and session are each swapped for a value the sandbox does not know.
  wrong_token.token = "kvd418";
  OrderAsk wrong_appkey;
  wrong_appkey.appkey = "other";
  OrderAsk unknown_session;
  unknown_session.session_key = "6100deadbeef";
  OrderAsk bad_start;
  // Hour 25 makes the start text unparseable.
  bad_start.start = "2026-05-10 25:00:00";
  // A start long before the fixture's clock is refused with the same sub code as a malformed one.
  OrderAsk too_old;
  too_old.start = "2026-01-01 00:00:00";
  OrderAsk bad_type;
  bad_type.query_type = "pay_time";
  const Case cases[] = {
      {"sign", wrong_sign, "isv.invalid-signature"},
      {"token", wrong_token, "isv.invalid-token"},
      {"appkey", wrong_appkey, "isv.appkey-not-exists"},
      {"session", unknown_session, "invalid-sessionkey"},
      {"start", bad_start, "isv.invalid-parameter:start_time"},
      {"too old", too_old, "isv.invalid-parameter:start_time"},
      {"query type", bad_type, "isv.invalid-parameter:order_query_type"},
  };
  for (const Case& c : cases) {
    // The post still gives an address, and the error comes in the downloaded document.
    const std::string address = Ask(c.ask);
    const Reply download = GetUrl(address);
    EXPECT_NE(download.body.find("error_response"), std::string::npos) << c.name;
    EXPECT_EQ(SubCode(Json(download.body)), c.sub_code) << c.name;
    if (std::string(c.name) == "session") {
      EXPECT_NE(download.body.find("Invalid session"), std::string::npos);
    }
  }
}

TEST_F(SandboxOrders, RevokedSessionIsInvalidEverywhere) {
  ASSERT_TRUE(sandbox_.sandbox().accounts().RevokeSession(kAuthorisedUser.user_id));
  // The ask uses key_, the key stored before the revoke.
  const Reply download = GetUrl(Ask(OrderAsk{}));
  EXPECT_NE(download.body.find("Invalid session"), std::string::npos);
  // The service still holds the key: a refresh finds nothing new.
  EXPECT_EQ(sandbox_.sandbox().accounts().SessionOfUser(kAuthorisedUser.user_id)->session_key,
            key_);
}

TEST_F(SandboxOrders, SameAskSameAnswer) {
  const Reply a = GetUrl(Ask(OrderAsk{}));
  const Reply b = GetUrl(Ask(OrderAsk{}));
  auto da = Json(a.body), db = Json(b.body);
  ASSERT_NE(Orders(da), nullptr);
  // The same ask twice yields equal order arrays, so the lines and their status depend only on the
  // ask and the clock.
  EXPECT_TRUE((*Orders(da)) == (*Orders(db)));
}

}  // namespace
}  // namespace velmora
