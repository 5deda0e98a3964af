// Every fault switch takes effect, by the in-process API and by the control
// endpoint, and every request is recorded in order with its body.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/services.h"
#include "common/sign.h"
#include "platform/fake_env.h"
#include "sandbox_http.h"

namespace velmora {
namespace {

// Login request parts shared by the tests below. The recorded-request test also matches its path
// and body against these.
std::string LoginPath() { return "/v1/auth/login?v=1.29&f=velmora"; }
std::string LoginBody() { return "appkey=velmora&mobile=13800000001&pwd=demo123"; }

TEST(SandboxFaults, HostDownRefusesAndComesBack) {
  SandboxFixture sandbox;
  // With the primary down, requests to it fail while the backup keeps answering 200.
  sandbox.Fault("primary.down");
  EXPECT_FALSE(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).ok);
  EXPECT_EQ(PostForm(sandbox.BackupHost(), LoginPath(), LoginBody()).status, 200);

  // Through the backup's control endpoint, the primary comes back on its port.
  const Reply up = PostForm(sandbox.BackupHost(), "/_sandbox/fault", "primary.up");
  EXPECT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).status, 200);

  // Closed: the connection is taken, the request read, and no answer comes.
  sandbox.Fault("primary.close");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).ok);
  // A closed host must make the client fail in under three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  const Reply reopened = PostForm(sandbox.BackupHost(), "/_sandbox/fault", "primary.up");
  EXPECT_EQ(reopened.status, 200) << reopened.body;
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).status, 200);

  // A host may take itself down through its own control endpoint.
  EXPECT_EQ(PostForm(sandbox.BackupHost(), "/_sandbox/fault", "backup.down").status, 200);
  EXPECT_FALSE(PostForm(sandbox.BackupHost(), LoginPath(), LoginBody()).ok);
  // hosts[1] is the backup's entry, so the backup's own control endpoint changed the shared fault
  // state.
  EXPECT_TRUE(sandbox.sandbox().faults().hosts[1].down);
}

TEST(SandboxFaults, ATakenPortIsAnErrorNotAShare) {
  SandboxFixture sandbox;
  SandboxOptions options = SandboxFixture::DefaultOptions();
  // A second sandbox asks for the port the first already listens on. Start must fail and name that
  // port in its error.
  options.port = sandbox.sandbox().Port(SandboxHost::kPrimary);
  Sandbox second(options);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find(std::to_string(options.port)), std::string::npos) << error;
}

TEST(SandboxFaults, ServiceAnswersReplacedPerHost) {
  SandboxFixture sandbox;
  sandbox.Fault("primary.500");
  Reply r = PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(PostForm(sandbox.BackupHost(), LoginPath(), LoginBody()).status, 200);

  // primary.500=0 turns the primary's 500 off again. backup.nonjson makes the backup answer 200
  // with a body that is not a JSON object.
  sandbox.Fault("primary.500=0 backup.nonjson");
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).status, 200);
  r = PostForm(sandbox.BackupHost(), LoginPath(), LoginBody());
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(Json(r.body).IsObject());
  // The control endpoint is never faulted.
  EXPECT_TRUE(Json(GetPage(sandbox.BackupHost(), "/_sandbox/").body).IsObject());

  // both.ok resets both hosts. primary.slow=1 then delays the primary by about a second, checked
  // with 50 ms of slack.
  sandbox.Fault("both.ok primary.slow=1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
}

TEST(SandboxFaults, OrderErrorsCountDownAndRateApplies) {
  SandboxFixture sandbox;
  sandbox.SetClock("2026-05-12 12:00:00");
  // The authorised user's stored session key, needed to sign each order fetch.
  const std::string key =
      sandbox.sandbox().accounts().SessionOfUser(kAuthorisedUser.user_id)->session_key;
  const std::string start = "2026-05-10 20:00:00";
  // Posts one order fetch and returns the body found at the download address in the reply. Order
  // errors show up in that body.
  auto fetch = [&] {
    const Reply address = PostForm(
        sandbox.PrimaryHost(), "/v1/get-sc-orders",
        fmt::format("appkey=velmora&user_id={}&token=kvd417&sign={}&session_key={}"
                    "&start_time={}&page_no=1&order_query_type=create_time&order_count_type=1"
                    "&ret_type=url",
                    kAuthorisedUser.user_id, OrderFetchSign(key, start), key, start));
    return GetUrl(address.body).body;
  };
  struct Case {
    const char* fault;
    const char* expected;
  } cases[] = {
      {"order=flow-overload:1", "isv.flow-overload"},
      {"order=access-limited:1", "accesscontrol.limited-by-api-access-count"},
      {"order=invalid-session:1", "Invalid session"},
      {"order=remote-error:1", "isp.remote-service-error"},
  };
  // A fault ending in ':1' fails exactly one fetch with its sub code, and the next fetch lists
  // orders again.
  for (const Case& c : cases) {
    sandbox.Fault(c.fault);
    const std::string failed = fetch();
    EXPECT_NE(failed.find("error_response"), std::string::npos) << c.fault;
    EXPECT_NE(failed.find(c.expected), std::string::npos) << c.fault << ": " << failed;
    EXPECT_NE(fetch().find("n_tbk_order"), std::string::npos) << c.fault;  // only one
  }
  // Without a count the fault stays until replaced, so three fetches in a row all fail.
  sandbox.Fault("order=flow-overload");  // until cleared
  for (int i = 0; i < 3; ++i) EXPECT_NE(fetch().find("isv.flow-overload"), std::string::npos);
  // order=none clears the order fault, but error-rate=1 fails every request. That includes the
  // upload, which answers status 503 with a msg in its JSON body.
  sandbox.Fault("order=none error-rate=1");
  EXPECT_NE(fetch().find("error_response"), std::string::npos);
  const std::string orders = "[]";
  const Reply upload =
      PostForm(sandbox.PrimaryHost(), "/api/upload",
               fmt::format("user_id={}&sign={}&edition=1&orders=%5b%5d", kAuthorisedUser.user_id,
                           OrderUploadSign(kAuthorisedUser.user_id, orders)));
  EXPECT_EQ(Json(upload.body)["status"].GetInt(), 503);
  EXPECT_FALSE(Text(Json(upload.body), "msg").empty());
}

TEST(SandboxFaults, FaultTextsAreCheckedWhole) {
  // A bare SandboxFaults tests ApplyFaultSpec alone, without any server.
  SandboxFaults faults;
  std::string error;
  // Each text holds an unknown word, an out-of-range value or nothing. The last has a valid first
  // word and a bad second one, so the whole text must be rejected and update_reply keep its
  // starting value.
  for (const char* bad : {"primary.sideways", "backup.close=2", "order=bogus", "error-rate=2",
                          "slow=3", "primary.slow=x", "", "update=new package=tar"}) {
    EXPECT_FALSE(ApplyFaultSpec(bad, &faults, &error)) << bad;
  }
  EXPECT_FALSE(faults.hosts[0].down);
  EXPECT_EQ(faults.update_reply, UpdateReply::kNewVersion);  // the bad text changed nothing

  // Words may be split by commas or blanks. both sets each host, and the package and update words
  // set their enums. clear then resets the hosts.
  ASSERT_TRUE(ApplyFaultSpec("both.down,backup.slow=4 member=deny package=ZIP update=current",
                             &faults, &error))
      << error;
  EXPECT_TRUE(faults.hosts[0].down && faults.hosts[1].down);
  EXPECT_EQ(faults.hosts[1].delay_seconds, 4);
  EXPECT_EQ(faults.member_pages, MemberPages::kDenied);
  EXPECT_EQ(faults.update_package, UpdatePackage::kUpperCaseZip);
  EXPECT_EQ(faults.update_reply, UpdateReply::kUpToDate);
  ASSERT_TRUE(ApplyFaultSpec("clear", &faults, &error));
  EXPECT_FALSE(faults.hosts[0].down);
}

TEST(SandboxControl, FixtureServicesFilePointsAtBothHosts) {
  SandboxFixture sandbox;
  const ServiceEndpoints defaults;
  const ServiceEndpoints& e = sandbox.endpoints();
  // Same paths as the built-in defaults, on this sandbox's ports.
  auto path = [](const std::string& address) { return address.substr(address.find('/')); };
  EXPECT_EQ(e.account_api, sandbox.PrimaryHost() + path(defaults.account_api));
  EXPECT_EQ(e.order_api_fallback, sandbox.BackupHost() + path(defaults.order_api_fallback));
  EXPECT_EQ(e.upload_api_backup, sandbox.BackupHost() + path(defaults.upload_api_backup));
  EXPECT_EQ(e.affiliate_publisher, sandbox.PrimaryHost() + path(defaults.affiliate_publisher));
  // The OAuth service address is the bare primary host, and the client id stays the built-in one.
  EXPECT_EQ(e.oauth_service, sandbox.PrimaryHost());
  EXPECT_EQ(e.oauth_client_id, defaults.oauth_client_id);
  EXPECT_EQ(e.affiliate_domain, "127.0.0.1");
  EXPECT_EQ(GetPage(sandbox.PrimaryHost(), path(e.partner_site)).status, 200);
  // The backup's root page must show the mobile number that LoginBody logs in with.
  EXPECT_NE(GetPage(sandbox.BackupHost(), "/").body.find("13800000001"), std::string::npos);
  EXPECT_EQ(GetPage(sandbox.PrimaryHost(), path(e.web_search) + "?q=%e4%b8%ad").status, 200);
}

TEST(SandboxControl, RecordsRequestsInOrderAndMovesTheClock) {
  SandboxFixture sandbox;
  PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody());
  PostForm(sandbox.BackupHost(), "/api/upload", "user_id=1");
  GetPage(sandbox.PrimaryHost(), "/nowhere?x=1");

  const std::vector<RecordedRequest> all = sandbox.Requests();
  // Exactly the three requests above are recorded. The later checks rely on their order.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].path, LoginPath());
  EXPECT_EQ(all[0].body, LoginBody());
  EXPECT_EQ(all[1].host, SandboxHost::kBackup);
  EXPECT_EQ(all[2].path, "/nowhere?x=1");
  // Header lookup ignores case, and a header never sent reads as empty.
  EXPECT_EQ(all[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(all[0].Header("Host"), sandbox.PrimaryHost());
  EXPECT_EQ(all[0].Header("Cookie"), "");
  EXPECT_LT(all[0].seq, all[1].seq);
  EXPECT_EQ(sandbox.Requests("/api/upload").size(), 1u);

  auto log = Json(
      GetPage(sandbox.PrimaryHost(), fmt::format("/_sandbox/requests?since={}", all[0].seq)).body);
  ASSERT_TRUE(log.IsArray());
  ASSERT_GE(log.Size(), 2u);
  EXPECT_EQ(Text(log[0], "body"), "user_id=1");
  EXPECT_EQ(Text(log[0], "host"), "backup");

  sandbox.SetClock("2026-02-03 04:05:06");
  EXPECT_EQ(sandbox.Now().substr(0, 15), "2026-02-03 04:0");
  // advance counts seconds, so 86400 moves the clock one day.
  const Reply moved = PostForm(sandbox.PrimaryHost(), "/_sandbox/clock", "advance=86400");
  EXPECT_EQ(Text(Json(moved.body), "msg").substr(0, 10), "2026-02-04");
  // An impossible calendar date is rejected with 400.
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), "/_sandbox/clock", "set=2026-02-30 00:00:00").status,
            400);
  // The unauthorised user has no session to revoke, so the answer is 404.
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), "/_sandbox/revoke",
                     fmt::format("user_id={}", kUnauthorisedUser.user_id))
                .status,
            404);
  EXPECT_EQ(PostForm(sandbox.PrimaryHost(), "/_sandbox/fault", "primary.sideways").status, 400);
}

TEST(SandboxControl, ClockFollowsAFakeEnv) {
  SandboxFixture sandbox;
  FakeEnv env(LocalTime{2026, 5, 10, 20, 0, 0, 0, 0});
  sandbox.FollowClock(env);
  EXPECT_EQ(sandbox.Now(), "2026-05-10 20:00:00");
  // FakeEnv advances in milliseconds, so this is 18 minutes. AdvanceClock below takes seconds.
  env.Advance(18 * 60 * 1000);
  EXPECT_EQ(sandbox.Now(), "2026-05-10 20:18:00");
  auto login = Json(PostForm(sandbox.PrimaryHost(), LoginPath(), LoginBody()).body);
  // The login reply's now member reads the followed clock too.
  EXPECT_EQ(Text(login, "now"), "2026-05-10 20:18:00");
  sandbox.AdvanceClock(60);
  EXPECT_EQ(sandbox.Now(), "2026-05-10 20:19:00");
  sandbox.sandbox().clock().Reset();  // the machine's clock again
  // After Reset, the sandbox clock must be within two seconds of the system time.
  EXPECT_LE(std::abs(sandbox.sandbox().clock().Now() - static_cast<int64_t>(std::time(nullptr))),
            2);
}

}  // namespace
}  // namespace velmora
