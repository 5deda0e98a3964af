// Replies a hostile or broken server could send to the order API client and
// the upload: each ends as a failed exchange (or, for text and numbers that
// can be read, as lines the partner system takes), within the client's
// time-outs, with nothing invented uploaded and nothing the partner system
// held lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/text.h"
#include "net/http_client.h"
#include "net/order_fetch.h"
#include "net/order_upload.h"
#include "net/session_client.h"
#include "service_test_base.h"
#include "support/local_http_server.h"
#include "support/order_lines.h"
#include "support/raw_http_server.h"

namespace velmora {
namespace {

std::string Reply(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string OrderPage(const std::string& orders) {
  return R"({"tbk_sc_order_get_response":{"results":{"n_tbk_order":[)" + orders + "]}}}";
}

// One order of a page; `members` come first, so they win over the usual ones.
std::string Order(const std::string& order_no, const std::string& members) {
  return R"({"trade_parent_id":")" + order_no + "\"" + members +
         R"(,"num_iid":"520000000001","item_title":"衬衫","item_num":1,"tk_status":12,)"
         R"("create_time":"2026-12-01 10:00:00","alipay_total_price":"10.00",)"
         R"("income_rate":"0.2","commission_rate":"0.5","site_id":"3001",)"
         R"("site_name":"站","adzone_id":"10001","adzone_name":"位"})";
}

bool IsValidUtf8(const std::string& text) { return MakeValidUtf8(text) == text; }

class HostileServerTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    SignIn(kAuthorisedUser);
    ASSERT_EQ(QuerySessionByUser().code, 0);
    App().set_session_state(SessionState::kAuthorised);
    // What the partner system already holds must survive every case.
    RecordingLogSink sink;
    held_line_ = OrderLine("1000000000000000001", "520000000001", "已有订单", "2026-12-01 09:00:00",
                           12, {10.0f, 10.0f, 1.0f, 1},
                           {"3001", "站", "10001", "位", "mm_1001234567_3001_10001"});
    ASSERT_TRUE(UploadOrders(sink, BuildOrdersJson({held_line_})));
  }

  std::vector<PartnerLine> Held() { return sandbox_.PartnerLines(kAuthorisedUser.user_id); }

  OrderRecord held_line_;
};

TEST_F(HostileServerTest, EveryHostileReplyEndsAsAFailureOrAsLinesThePartnerTakes) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort());
  std::string deep_object;
  for (int i = 0; i < 100000; ++i) deep_object += R"({"status":)";
  const struct Case {
    std::string name;
    std::string reply;
    std::string repeat;      // sent again and again after `reply`
    size_t lines_to_upload;  // of the order page; the rest must be kept out
  } cases[] = {
      {"larger than the size cap", "HTTP/1.1 200 OK\r\n\r\n{\"a\":\"", std::string(1 << 20, 'x'),
       0},
      {"nested deeper than the readers allow", Reply(std::string(200000, '[')), "", 0},
      {"nested objects", Reply(deep_object), "", 0},
      {"redirect to another scheme", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n",
       "", 0},
      {"redirect to another port", "HTTP/1.1 302 Found\r\nLocation: " + dead + "/x\r\n\r\n", "", 0},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"status\":200,", "", 0},
      {"no HTTP at all", "\x16\x03\x01\x02\x00garbage", "", 0},
      {"invalid UTF-8 in the texts",
       Reply(OrderPage(Order("2000000000000000001",
                             ",\"item_title\":\"坏\xE4\xB8题\",\"site_name\":\"\xFF站\""))),
       "", 1},
      {"numbers out of range",
       Reply(OrderPage(Order("2000000000000000002", R"(,"tk_status":1e300)") + "," +
                       Order("2000000000000000003", R"(,"item_num":-5)") + "," +
                       Order("1e400", "") + "," +
                       Order("2000000000000000004", R"(,"alipay_total_price":"1e999")") + "," +
                       Order("2000000000000000005", ""))),
       "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer hostile(c.reply, c.repeat);
    const std::string hostile_host = "127.0.0.1:" + std::to_string(hostile.port());

    // The order API hands out the hostile host as the result address.
    LocalHttpServer order_api;
    order_api.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(hostile_host + "/result", "text/plain");
    });
    order_api.Start();
    App().services.order_api = order_api.HostPort() + "/v1";
    std::vector<OrderRecord> lines;
    ApiResult result = GetScOrdersApi(NowText(env_, -3600), 1, 1, "create_time", lines);
    for (const OrderRecord& line : lines) {
      EXPECT_TRUE(IsValidUtf8(line.title) && IsValidUtf8(line.site_name)) << line.order_no;
    }
    if (c.lines_to_upload == 0) {
      EXPECT_NE(result.code, 0) << result.message;
      EXPECT_THAT(lines, ::testing::IsEmpty());
    } else {
      EXPECT_EQ(result.code, 0) << result.message;
      RecordingLogSink sink;
      std::vector<OrderRecord> kept = KeepUploadableLines(sink, lines);
      EXPECT_EQ(kept.size(), c.lines_to_upload);
      // The partner system checks every member: what is left, it takes.
      for (OrderRecord& line : kept) line.pid = "mm_1001234567_3001_10001";
      EXPECT_TRUE(UploadOrders(sink, BuildOrdersJson(kept)));
    }

    // The same reply from the partner system's host is a failed upload.
    App().services.upload_api = hostile_host + "/api";
    App().services.upload_api_backup = dead.substr(7) + "/api";
    RecordingLogSink sink;
    EXPECT_FALSE(UploadOrders(sink, BuildOrdersJson({held_line_})));
    App().services = ReadServicesFile(sandbox_.services_file());
  }
  std::vector<PartnerLine> held = Held();
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held[0].order_no, held_line_.order_no);
  EXPECT_EQ(held[0].times_received, 1);
}

TEST_F(HostileServerTest, RepliesThatNeverEndFailWithinTheTotalTimeOut) {
  // Both at once: each takes the client's whole 15 s.
  RawHttpServer endless_body("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{", "x", 200);
  RawHttpServer endless_headers("HTTP/1.1 200 OK\r\n", "X-More: yes\r\n", 200);
  auto request = [this](const std::string& url) {
    const auto began = std::chrono::steady_clock::now();
    HttpClient client(App().log_dir);
    HttpResponse response;
    const bool completed = client.Get(response, url);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
            .count();
    return std::make_tuple(completed, seconds, response.body.size() + response.headers.size());
  };
  auto body = std::async(std::launch::async, request, endless_body.BaseUrl() + "/result");
  auto headers = std::async(std::launch::async, request, endless_headers.BaseUrl() + "/result");
  for (auto* outcome : {&body, &headers}) {
    auto [completed, seconds, kept] = outcome->get();
    EXPECT_FALSE(completed);
    EXPECT_LE(seconds, 17);
    EXPECT_EQ(kept, 0u);  // nothing of a failed exchange stays
  }
}

}  // namespace
}  // namespace velmora
