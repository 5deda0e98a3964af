/*
 * Tests order fetching against a sandbox whose generator holds a known set of order lines.
 * FetchOrderWindow pages through one window with GetScOrdersApi, FetchOrderSpan steps through
 * windows 1200 seconds apart, and FetchOrderRange goes day by day. The fixture signs in, marks the
 * session authorised, finds windows holding an exact number of lines, and rebuilds from the
 * generator the records the client should produce, comparing them field by field. RunWithTimeline
 * moves the fake clock by hand so that pauses between requests can be measured. Some tests replace
 * the order API with a LocalHttpServer to serve pages the sandbox never sends.
 */
#include "net/order_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>

#include "net/session_client.h"
#include "service_test_base.h"
#include "support/local_http_server.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Only the number of generated lines per day changes; the subclasses below choose it so that
// windows of the sizes they need exist.
SandboxOptions WithDailyLines(int daily_lines) {
  SandboxOptions options = SandboxFixture::DefaultOptions();
  options.daily_lines = daily_lines;
  return options;
}

// The text goes through double and is then narrowed to float, so expected amounts take the same
// text round trip as the values read from the page.
float Single(const std::string& decimal) {
  return static_cast<float>(std::strtod(decimal.c_str(), nullptr));
}

// The line the order API shows for a generated one: the amounts as the page
// writes them, then the client's single-precision arithmetic.
OrderRecord Expected(const OrderGenerator& generator, const GeneratedLine& line, int count_type,
                     int64_t asked_at) {
  const CatalogueItem& item = generator.Catalogue()[line.item];
  const AdZone& zone = generator.Zones()[line.zone];
  OrderRecord record;
  record.order_no = std::to_string(line.order_no);
  record.item_id = std::to_string(item.item_id);
  record.title = item.title;
  record.volume = line.volume;
  // The status depends on when the query is asked, so a line can be unsettled at one time and
  // settled later; settle_time stays empty unless settled.
  record.pay_status = OrderGenerator::StatusAt(line, asked_at);
  record.create_time = BeijingTimeText(line.create_time);
  if (record.pay_status == kOrderStatusSettled)
    record.settle_time = BeijingTimeText(line.settle_time);
  // Amounts are formatted with two decimals and rates with four, matching how the page writes
  // them, before any float arithmetic.
  record.pay_fee = Single(fmt::format("{:.2f}", line.pay_fee));
  float commission_rate = Single(fmt::format("{:.4f}", item.commission_rate));
  float income_rate = Single(fmt::format("{:.4f}", item.income_rate));
  // comm_rate is a percentage. For example, a commission_rate of 0.2 and an income_rate of 0.9
  // give 18.
  record.comm_rate = commission_rate * income_rate * 100.0f;
  // Count type 2 derives the commission from the float rate and fee. Other types round the double
  // product to two decimals first; for example, 100.00 × 0.9 × 0.2 gives 18.00.
  if (count_type == 2) {
    record.commission = record.comm_rate * record.pay_fee / 100.0f;
  } else {
    double share = line.pay_fee * item.income_rate * item.commission_rate;
    record.commission = Single(fmt::format("{:.2f}", share));
  }
  record.site_id = std::to_string(zone.site_id);
  record.site_name = zone.site_name;
  record.adzone_id = std::to_string(zone.adzone_id);
  record.adzone_name = zone.adzone_name;
  return record;
}

// Fields are compared one by one under a trace of the index, so a failure names the line.
// shop_name and pid must be empty on every line.
void ExpectSameLines(const std::vector<OrderRecord>& actual,
                     const std::vector<OrderRecord>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    const OrderRecord& a = actual[i];
    const OrderRecord& e = expected[i];
    EXPECT_EQ(a.order_no, e.order_no);
    EXPECT_EQ(a.item_id, e.item_id);
    EXPECT_EQ(a.title, e.title);
    EXPECT_EQ(a.volume, e.volume);
    EXPECT_EQ(a.pay_status, e.pay_status);
    EXPECT_EQ(a.create_time, e.create_time);
    EXPECT_EQ(a.settle_time, e.settle_time);
    EXPECT_EQ(a.pay_fee, e.pay_fee);  // bit-exact: the same float operations
    EXPECT_EQ(a.comm_rate, e.comm_rate);
    EXPECT_EQ(a.commission, e.commission);
    EXPECT_EQ(a.site_id, e.site_id);
    EXPECT_EQ(a.site_name, e.site_name);
    EXPECT_EQ(a.adzone_id, e.adzone_id);
    EXPECT_EQ(a.adzone_name, e.adzone_name);
    EXPECT_EQ(a.shop_name, "");
    EXPECT_EQ(a.pid, "");
  }
}

struct TimedRequest {
  uint64_t at_ms;  // virtual time when the request had been made
  RecordedRequest request;
};

class OrderFetchTest : public ServiceTest {
 protected:
  explicit OrderFetchTest(SandboxOptions options = WithDailyLines(60000))
      : ServiceTest(std::move(options)) {}

  // A session query returning code 0 and the authorised state are both needed before any fetch;
  // RejectedSessionIsRefreshedOnceThenMarkedUnauthorised shows the state dropping to
  // kNotAuthorised when the session is refused.
  void SetUp() override {
    ServiceTest::SetUp();
    SignIn(kAuthorisedUser);
    ASSERT_EQ(QuerySessionByUser().code, 0);
    App().set_session_state(SessionState::kAuthorised);
  }

  int64_t Member() { return App().Session().alimama_member_id; }

  // An aligned window start, up to three weeks back, whose lines of
  // `count_type` by creation time number exactly `lines`.
  std::string WindowWith(size_t lines, int count_type) {
    int64_t now = sandbox_.sandbox().clock().Now();
    // Start is aligned down to a 1200-second boundary and moved two days back. The loop then steps
    // back 1440 times, a further 20 days. For example, a now of 10000 gives 9600 − 172800 as the
    // first start tried.
    int64_t start = now / 1200 * 1200 - 2 * 86400;
    for (int i = 0; i < 20 * 72; ++i, start -= 1200) {
      if (sandbox_.sandbox()
              .generator()
              .Query(Member(), start, OrderTimeField::kCreate, count_type, now)
              .size() == lines) {
        return BeijingTimeText(start);
      }
    }
    // With no match the test fails and the empty string returned makes the caller's fetch
    // meaningless, but the test is already marked failed.
    ADD_FAILURE() << "no window with " << lines << " lines";
    return "";
  }

  // Expected records come out in generator order, with status taken at the current clock time.
  std::vector<OrderRecord> WhatTheSandboxHolds(const std::string& start, int count_type) {
    int64_t start_seconds = 0;
    EXPECT_TRUE(ParseBeijingTime(start, &start_seconds));
    int64_t now = sandbox_.sandbox().clock().Now();
    const OrderGenerator& generator = sandbox_.sandbox().generator();
    std::vector<OrderRecord> expected;
    for (const GeneratedLine& line :
         generator.Query(Member(), start_seconds, OrderTimeField::kCreate, count_type, now)) {
      expected.push_back(Expected(generator, line, count_type, now));
    }
    return expected;
  }

  // Runs `work` on a thread of the fake clock, moving the clock a millisecond
  // at a time, and notes when each request reached the sandbox. `on_idle` sees
  // the timeline whenever the work waits.
  std::vector<TimedRequest> RunWithTimeline(
      const std::function<void()>& work,
      const std::function<void(const std::vector<TimedRequest>&)>& on_idle = {}) {
    // With auto-advance off, time moves only by the 1 ms steps below, so each request's elapsed
    // time is exact to the millisecond.
    env_.SetAutoAdvance(false);
    std::vector<TimedRequest> timeline;
    uint64_t seen = sandbox_.LastSeq();
    std::atomic<bool> done{false};
    std::thread worker = env_.StartThread([&] {
      work();
      done = true;
    });
    for (;;) {
      env_.WaitUntilIdle();
      // Requests after `seen` are drained and stamped on every idle; `seen` moves forward so none
      // is stamped twice.
      for (RecordedRequest& request : sandbox_.sandbox().Requests(seen)) {
        seen = request.seq;
        timeline.push_back({env_.ElapsedMs(), std::move(request)});
      }
      // `done` is checked only after draining, so requests made just before the work finished are
      // still recorded.
      if (done) break;
      if (on_idle) on_idle(timeline);
      env_.Advance(1);
    }
    env_.JoinThread(worker);
    env_.SetAutoAdvance(true);
    return timeline;
  }

  // Keeps timeline order, so indices into the result follow the order in which requests were made.
  static std::vector<TimedRequest> Only(const std::vector<TimedRequest>& timeline,
                                        const std::string& path_part) {
    std::vector<TimedRequest> picked;
    for (const TimedRequest& entry : timeline) {
      if (entry.request.path.find(path_part) != std::string::npos) picked.push_back(entry);
    }
    return picked;
  }
};

TEST_F(OrderFetchTest, WindowOf250LinesComesInThreePagesAsTheSandboxHoldsThem) {
  for (int count_type : {1, 2}) {
    SCOPED_TRACE(count_type);
    // 250 lines in pages of 100 means page numbers 1, 2 and 3, the last one holding 50 lines.
    std::string start = WindowWith(250, count_type);
    uint64_t before = sandbox_.LastSeq();
    std::vector<OrderRecord> lines;
    ApiResult result = FetchOrderWindow(start, count_type, "create_time", lines);

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.message, "获取订单数据成功");
    ExpectSameLines(lines, WhatTheSandboxHolds(start, count_type));
    std::vector<std::string> pages;
    for (const RecordedRequest& request : sandbox_.sandbox().Requests(before)) {
      if (request.path.find("/get-sc-orders") == std::string::npos) continue;
      // The offset 9 is the length of "&page_no=".
      std::string page = request.body.substr(request.body.find("&page_no=") + 9);
      pages.push_back(page.substr(0, page.find('&')));
      EXPECT_THAT(request.body,
                  HasSubstr(fmt::format("&start_time={}&", start)));  // blank unencoded
      EXPECT_THAT(
          request.body,
          HasSubstr(fmt::format("&order_query_type=create_time&order_count_type={}&ret_type=url",
                                count_type)));
    }
    EXPECT_THAT(pages, ::testing::ElementsAre("1", "2", "3"));
  }
}

TEST_F(OrderFetchTest, CountTypeTwoIgnoresTheReportedShare) {
  // Count type 2 shares carry a service fee, so the page's pub_share_pre_fee
  // differs from rate times amount; the client must not read it.
  std::string start = WindowWith(250, 2);
  std::vector<OrderRecord> lines;
  ASSERT_EQ(FetchOrderWindow(start, 2, "create_time", lines).code, 0);
  ASSERT_FALSE(lines.empty());
  for (const OrderRecord& line : lines) {
    EXPECT_EQ(line.commission, line.comm_rate * line.pay_fee / 100.0f);
  }
}

// A start one second ahead is refused with code 1 before any request is made. A start equal to the
// current time is still accepted.
TEST_F(OrderFetchTest, StartTimeInTheFutureIsRefused) {
  std::vector<OrderRecord> lines;
  ApiResult result = GetScOrdersApi(NowText(env_, 1), 1, 1, "create_time", lines);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.message, "时间应当大于当前时间");
  EXPECT_THAT(sandbox_.Requests("/get-sc-orders"), IsEmpty());

  EXPECT_EQ(GetScOrdersApi(NowText(env_, 0), 1, 1, "create_time", lines).code, 0);
}

TEST_F(OrderFetchTest, PrimaryOrderHostFailingUsesTheFallback) {
  std::string start = WindowWith(250, 1);
  std::vector<OrderRecord> expected = WhatTheSandboxHolds(start, 1);
  for (const char* fault : {"primary.down", "primary.500"}) {
    SCOPED_TRACE(fault);
    sandbox_.Fault(fault);
    uint64_t before = sandbox_.LastSeq();
    std::vector<OrderRecord> lines;
    EXPECT_EQ(FetchOrderWindow(start, 1, "create_time", lines).code, 0);
    ExpectSameLines(lines, expected);
    int on_backup = 0;
    for (const RecordedRequest& request : sandbox_.sandbox().Requests(before)) {
      if (request.path.find("/get-sc-orders") != std::string::npos &&
          request.host == SandboxHost::kBackup) {
        ++on_backup;
      }
    }
    // One backup request per page: every page failed on the primary and then succeeded on the
    // fallback.
    EXPECT_EQ(on_backup, 3);
    sandbox_.ClearFaults();
  }

  // With both hosts down the call returns code 2 and leaves a network-error line in the output
  // log.
  sandbox_.Fault("both.down");
  std::vector<OrderRecord> lines;
  ApiResult result = GetScOrdersApi(start, 1, 1, "create_time", lines);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.message, "访问KarvoAPI网络错误");
  EXPECT_THAT(OutputLog(), HasSubstr("GetScOrdersApi WTK_NET_ERROR"));
}

TEST_F(OrderFetchTest, RejectedSessionIsRefreshedOnceThenMarkedUnauthorised) {
  sandbox_.Fault("order=invalid-session");
  std::string start = WindowWith(250, 1);
  std::vector<OrderRecord> lines;
  ApiResult result;
  auto timeline =
      RunWithTimeline([&] { result = FetchOrderWindow(start, 1, "create_time", lines); });

  // The first post is rejected, the session is queried once, and the second post is rejected too;
  // after that the fetch gives up with code 5 and an unauthorised state.
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.message, "session授权无效");
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_EQ(App().session_state(), SessionState::kNotAuthorised);
  EXPECT_EQ(Only(timeline, "/get-sc-orders").size(), 2u);
  EXPECT_EQ(Only(timeline, "/tb-session/query").size(), 1u);
  auto downloads = Only(timeline, "/results/");
  // Each rejected post is followed by five result downloads, so two posts make ten, spaced 1600 to
  // 2600 ms apart.
  ASSERT_EQ(downloads.size(), 10u);
  for (size_t i = 1; i < downloads.size(); ++i) {
    if (i == 5) continue;  // the refresh and the second request lie between
    uint64_t pause = downloads[i].at_ms - downloads[i - 1].at_ms;
    EXPECT_GE(pause, 1600u);
    EXPECT_LE(pause, 2600u);
  }
}

TEST_F(OrderFetchTest, RateLimitCostsAPauseAndKeepsTheLines) {
  std::string start = WindowWith(250, 1);
  std::vector<OrderRecord> expected = WhatTheSandboxHolds(start, 1);
  // The refused second page's lines are dropped; the span moves on to the next step, whose lines
  // follow the first page.
  expected.resize(100);  // the first page; the second is refused
  std::string next_step = AddSecondsText(start, 1200);
  std::vector<OrderRecord> next_lines = WhatTheSandboxHolds(next_step, 1);
  expected.insert(expected.end(), next_lines.begin(), next_lines.end());

  bool armed = false;
  std::vector<OrderRecord> lines;
  ApiResult result;
  auto timeline = RunWithTimeline(
      [&] {
        // A span ending 1800 seconds after the start covers two steps: the start and start + 1200.
        result = FetchOrderSpan(start, AddSecondsText(start, 1200 + 600), 1, "create_time", lines);
      },
      [&](const std::vector<TimedRequest>& so_far) {
        // After the first page: the next order result is refused.
        if (!armed && Only(so_far, "/results/").size() == 1) {
          sandbox_.Fault("order=flow-overload:1");
          armed = true;
        }
      });

  ExpectSameLines(lines, expected);
  EXPECT_EQ(result.code, 0);
  auto posts = Only(timeline, "/get-sc-orders");
  auto downloads = Only(timeline, "/results/");
  // Two posts go to the first step: page 1 and the refused page 2. The next step then takes one
  // post per full page plus a final short or empty one. For example, 150 lines take 2 posts and
  // 100 lines also take 2.
  ASSERT_EQ(posts.size(), 2u + next_lines.size() / 100 + 1);
  // From the refused page's last download to the next step's first request.
  uint64_t last_refused = downloads[5].at_ms;
  uint64_t next_post = posts[2].at_ms;
  EXPECT_GE(next_post - last_refused, 3000u);
  EXPECT_LE(next_post - last_refused, 6000u + 10u);
  EXPECT_THAT(ErrorLog(), HasSubstr("GetScOrdersApi 数据错误，未找到指定key:"));
}

TEST_F(OrderFetchTest, SpanEndingTodayStopsAtTheCurrentTime) {
  // The clock is 10:00:00: steps from 09:00 up to and including 10:00.
  std::vector<OrderRecord> lines;
  FetchOrderSpan(TodayText(env_) + " 09:00:00", TodayText(env_), 1, "create_time", lines);
  std::vector<std::string> starts;
  for (const RecordedRequest& request : sandbox_.Requests("/get-sc-orders")) {
    // Only first-page requests are kept, giving one start per step.
    if (request.body.find("&page_no=1&") == std::string::npos) continue;
    std::string start = request.body.substr(request.body.find("&start_time=") + 12);
    starts.push_back(start.substr(0, start.find('&')));
  }
  std::string day = TodayText(env_);
  EXPECT_THAT(starts, ::testing::ElementsAre(day + " 09:00:00", day + " 09:20:00",
                                             day + " 09:40:00", day + " 10:00:00"));
}

TEST_F(OrderFetchTest, AfterThreePagesOnTheFallbackItIsAskedFirstForTenMinutes) {
  sandbox_.Fault("primary.500");
  std::string start = WindowWith(250, 1);  // three pages
  // Records one letter per order post, P for the primary and B for the backup, in request order.
  auto hosts_asked = [&](auto fetch) {
    uint64_t before = sandbox_.LastSeq();
    fetch();
    std::string hosts;
    for (const RecordedRequest& request : sandbox_.sandbox().Requests(before)) {
      if (request.path.find("/get-sc-orders") == std::string::npos) continue;
      hosts += request.host == SandboxHost::kBackup ? 'B' : 'P';
    }
    return hosts;
  };
  auto window = [&] {
    std::vector<OrderRecord> lines;
    EXPECT_EQ(FetchOrderWindow(start, 1, "create_time", lines).code, 0);
    EXPECT_EQ(lines.size(), 250u);
  };
  // Each page tries the primary and then the backup. After three pages in a row without a normal
  // answer, the backup is asked first, so the next window asks only B.
  EXPECT_EQ(hosts_asked(window), "PBPBPB");
  EXPECT_THAT(ErrorLog(),
              HasSubstr("订单接口主服务器连续3页无正常应答，之后10分钟先访问备用服务器"));
  EXPECT_EQ(hosts_asked(window), "BBB");

  // Ten minutes on, the primary is asked again; still failing, it takes
  // three more pages to turn back.
  env_.Advance(10 * 60 * 1000);
  EXPECT_EQ(hosts_asked(window), "PBPBPB");
  EXPECT_EQ(hosts_asked(window), "BBB");

  // A fallback that fails while asked first leaves the primary to answer.
  sandbox_.Fault("clear backup.500");
  EXPECT_EQ(hosts_asked(window), "BPBPBP");
  env_.Advance(10 * 60 * 1000);
  EXPECT_EQ(hosts_asked(window), "PPP");
}

// An order API stand-in whose every result page is full: the window ends at
// its page bound as a failed fetch, and each refused download reaches the
// output log only as a short excerpt.
TEST_F(OrderFetchTest, AWindowThatNeverEndsStopsAtItsPageBoundAsAFailure) {
  LocalHttpServer api;
  // One hundred minimal orders with ids 1 to 100 make every page full, so the window never reaches
  // a short page.
  std::string page = "{\"tbk_sc_order_get_response\":{\"results\":{\"n_tbk_order\":[";
  for (int i = 0; i < 100; ++i) {
    page += fmt::format("{}{{\"trade_parent_id\":\"{}\",\"num_iid\":\"7\",\"tk_status\":12}}",
                        i ? "," : "", i + 1);
  }
  page += "]}}}";
  // The post answers with a URL as plain text and the client then downloads that URL. Each page
  // therefore costs two requests.
  api.server().Post(".*/get-sc-orders", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(api.HostPort() + "/result", "text/plain");
  });
  api.server().Get("/result", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "application/json");
  });
  api.Start();
  App().services.order_api = api.HostPort() + "/v1";

  std::vector<OrderRecord> lines;
  ApiResult result = FetchOrderWindow(NowText(env_, -3600), 1, "create_time", lines);
  // The page bound ends the window with code 0 but counts it in failed_windows. 100 pages of 100
  // give 10000 lines.
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.failed_windows, 1);
  EXPECT_EQ(lines.size(), 10000u);
  EXPECT_EQ(api.Requests().size(), 200u);  // 100 queries, 100 downloads
  EXPECT_THAT(ErrorLog(), HasSubstr("的订单超过100页，该时段未取完"));

  // A span adds up its failed windows.
  lines.clear();
  // From −2400 to −1200 seconds is two steps, each hitting the bound, so the span reports 2.
  result = FetchOrderSpan(NowText(env_, -2400), NowText(env_, -1200), 1, "create_time", lines);
  EXPECT_EQ(result.failed_windows, 2);
}

TEST_F(OrderFetchTest, RefusedDownloadsReachTheOutputLogAsShortExcerpts) {
  LocalHttpServer api;
  const std::string refusal =
      "{\"error_response\":{\"sub_code\":\"x\"},\"pad\":\"" + std::string(4 << 20, ' ') + "\"}";
  api.server().Post(".*/get-sc-orders", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(api.HostPort() + "/result", "text/plain");
  });
  api.server().Get("/result", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(refusal, "application/json");
  });
  api.Start();
  App().services.order_api = api.HostPort() + "/v1";

  std::vector<OrderRecord> lines;
  ApiResult result = GetScOrdersApi(NowText(env_, -3600), 1, 1, "create_time", lines);
  EXPECT_EQ(result.code, 4);
  std::string output = OutputLog();
  EXPECT_LT(output.size() + ErrorLog().size(), 64u << 10);  // five attempts, then the error log
  EXPECT_THAT(output, HasSubstr(fmt::format("（共{}字节）", refusal.size())));
}

class OrderWindowOf100Test : public OrderFetchTest {
 protected:
  // 9000 lines a day is sparse enough for a window of exactly 100 lines to be found.
  OrderWindowOf100Test() : OrderFetchTest(WithDailyLines(9000)) {}
};

TEST_F(OrderWindowOf100Test, ExactlyOneFullPageMakesTwoRequests) {
  std::string start = WindowWith(100, 1);
  std::vector<OrderRecord> lines;
  ApiResult result = FetchOrderWindow(start, 1, "create_time", lines);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.message, "该时间无任何订单");  // the empty second page speaks last
  EXPECT_EQ(lines.size(), 100u);
  // A full first page forces a request for page 2, which comes back empty.
  EXPECT_EQ(sandbox_.Requests("/get-sc-orders").size(), 2u);
}

class OrderRangeTest : public OrderFetchTest {
 protected:
  // One line per day keeps a 91-day range cheap while still making one request per day.
  OrderRangeTest() : OrderFetchTest(WithDailyLines(1)) {}
};

TEST_F(OrderRangeTest, RangeStopsAfterNinetyDays) {
  // 91 days from 90 days ago to today: the last day fetched is yesterday.
  std::vector<OrderRecord> lines;
  // The range is capped at 90 days from its start, so today is never requested.
  FetchOrderRange(TodayText(env_, -90 * 86400), TodayText(env_), 1, "create_time", lines);
  std::set<std::string> days;
  for (const RecordedRequest& request : sandbox_.Requests("/get-sc-orders")) {
    std::string start = request.body.substr(request.body.find("&start_time=") + 12);
    days.insert(start.substr(0, 10));
  }
  EXPECT_EQ(days.size(), 90u);
  EXPECT_EQ(*days.begin(), TodayText(env_, -90 * 86400));
  EXPECT_EQ(*days.rbegin(), TodayText(env_, -86400));
}

TEST_F(OrderRangeTest, RangeEndingBeforeItsStartFetchesNothing) {
  std::vector<OrderRecord> lines;
  // An end before the start is not an error: code 0 and no requests.
  ApiResult result =
      FetchOrderRange(TodayText(env_), TodayText(env_, -86400), 1, "create_time", lines);
  EXPECT_EQ(result.code, 0);
  EXPECT_THAT(sandbox_.Requests("/get-sc-orders"), IsEmpty());
}

class OrderRangeOfTwoDaysTest : public OrderFetchTest {
 protected:
  OrderRangeOfTwoDaysTest() : OrderFetchTest(WithDailyLines(300)) {}
};

TEST_F(OrderRangeOfTwoDaysTest, LinesFollowTheCallersAndEachDayCountsOnlyItsOwn) {
  // The vector already holds a line. Fetched lines are appended after it and it must stay first.
  std::vector<OrderRecord> lines(1);
  lines[0].order_no = "already there";
  std::string first = TodayText(env_, -2 * 86400);
  std::string second = TodayText(env_, -86400);
  // The counts are diagnostics: shown in debug mode only.
  const std::string command_line = GetCommandLine();
  // The per-day counts are printed only in debug mode; the command line is restored afterwards so
  // later tests run without it.
  SetCommandLine("velmora debug");
  ::testing::internal::CaptureStderr();
  FetchOrderRange(first, second, 1, "create_time", lines);
  std::string printed = ::testing::internal::GetCapturedStderr();
  SetCommandLine(command_line);

  ASSERT_GT(lines.size(), 1u);
  EXPECT_EQ(lines[0].order_no, "already there");
  size_t first_day = 0;
  // Lines come in day order, so the first day's count is the run of lines after index 0 whose
  // create_time starts with that date.
  while (1 + first_day < lines.size() && lines[1 + first_day].create_time.starts_with(first)) {
    ++first_day;
  }
  size_t second_day = lines.size() - 1 - first_day;
  ASSERT_GT(first_day, 0u);
  ASSERT_GT(second_day, 0u);
  EXPECT_THAT(printed, HasSubstr(fmt::format("{0} 00:00:00-{0} 23:59:59共获取到{1}个订单\n", first,
                                             first_day)));
  EXPECT_THAT(printed, HasSubstr(fmt::format("{0} 00:00:00-{0} 23:59:59共获取到{1}个订单\n", second,
                                             second_day)));
  // The range total is the caller's vector size, so it includes the line that was there before,
  // while each day's count covers only its own lines.
  EXPECT_THAT(printed,
              HasSubstr(fmt::format("{}到{}共获取到{}个订单", first, second, lines.size())));
}

}  // namespace
}  // namespace velmora
