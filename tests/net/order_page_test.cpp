// The page reader converts orders as the parse streams past; these tests hold
// it to what a plain walk over the parsed document with key lookups gives,
// over pages bent every way a server could bend them.
#include "net/order_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "app/app_context.h"
#include "common/json.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/fake_env.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// The reading the page reader must match: parse the document, look up each
// key, read with the lenient readers.
ApiResult ReferenceParse(const std::string& body, int count_type, std::vector<OrderRecord>& lines) {
  // The session check runs on the raw text before any parse, so a body holding both substrings
  // yields code 5 even if it is not valid JSON. The case {"error_response":{"sub_msg":"Invalid
  // session"}} takes this path.
  if (body.find("error_response") != std::string::npos &&
      body.find("Invalid session") != std::string::npos) {
    return {5, "session授权无效", ""};
  }
  // Parsing with an explicit size means bytes after a zero byte are still read. A truncated
  // document or trailing text gives code 3, and so does a top level that is not an object, such as
  // "[]" or "\"x\"".
  rapidjson::Document json;
  json.Parse(body.data(), body.size());
  if (json.HasParseError() || !json.IsObject()) return {3, "JSON数据错误", ""};
  // FindMember returns the first member with the name. With the repeated "results" and
  // "n_tbk_order" keys that PageMaker emits, the first occurrence decides the result.
  auto response = json.FindMember("tbk_sc_order_get_response");
  if (response != json.MemberEnd() && response->value.IsObject()) {
    auto results = response->value.FindMember("results");
    if (results != response->value.MemberEnd() && results->value.IsObject()) {
      auto orders = results->value.FindMember("n_tbk_order");
      // A results object without an array of orders is not an error: it is code 0 with no lines
      // added.
      if (orders == results->value.MemberEnd() || !orders->value.IsArray()) {
        return {0, "该时间无任何订单", ""};
      }
      for (const rapidjson::Value& order : orders->value.GetArray()) {
        // Entries that are not objects are skipped silently and produce no line.
        if (!order.IsObject()) continue;
        OrderRecord line;
        line.order_no = JsonText(order, "trade_parent_id", "");
        line.item_id = JsonText(order, "num_iid", "");
        line.title = JsonText(order, "item_title", "");
        line.volume = JsonInt(order, "item_num", 0);
        line.pay_status = JsonInt(order, "tk_status", 0);
        line.create_time = JsonText(order, "create_time", "");
        line.settle_time = JsonText(order, "earning_time", "");
        line.pay_fee = JsonFloat(order, "alipay_total_price", 0.0f);
        // The rate is kept as a percentage. For example, commission_rate 0.09 and income_rate 0.9
        // give 0.09 * 0.9 * 100, about 8.1.
        line.comm_rate = JsonFloat(order, "commission_rate", 0.0f) *
                         JsonFloat(order, "income_rate", 0.0f) * 100.0f;
        // With count_type 2, the commission is derived from the rate and the fee, for example 8.1
        // * 59.9 / 100, about 4.85. Any other count_type reads pub_share_pre_fee instead.
        line.commission = count_type == 2 ? line.comm_rate * line.pay_fee / 100.0f
                                          : JsonFloat(order, "pub_share_pre_fee", 0.0f);
        line.site_id = JsonText(order, "site_id", "");
        line.site_name = JsonText(order, "site_name", "");
        line.adzone_id = JsonText(order, "adzone_id", "");
        line.adzone_name = JsonText(order, "adzone_name", "");
        lines.push_back(line);
      }
      // Reached only when both response and results are objects, so an empty order array still
      // reports success.
      return {0, "获取订单数据成功", ""};
    }
  }
  // Reached when the response or its results is missing or not an object. The detail stays empty
  // unless error_response is an object, and each missing sub field formats as empty text.
  std::string detail;
  auto error = json.FindMember("error_response");
  if (error != json.MemberEnd() && error->value.IsObject()) {
    detail = FormatText("sub_code:%s sub_msg:%s", JsonText(error->value, "sub_code", ""),
                        JsonText(error->value, "sub_msg", ""));
  }
  return {4, "数据错误，未找到正确Json Key", detail};
}

bool SameFloat(float a, float b) {
  // The floats are compared bit for bit, so -0.0 and 0.0 differ while any two NaNs count as equal.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Random JSON pages: mostly the order response, with members of every type,
// repeated keys, nesting and the error forms mixed in.
class PageMaker {
 public:
  // A fixed seed makes every run produce the same pages, so a page printed by SCOPED_TRACE can be
  // reproduced.
  explicit PageMaker(uint32_t seed) : random_(seed) {}

  std::string Page() {
    std::string page = "{";
    // Each page has one to three members, and key names may repeat. About six in ten are order
    // responses, two in ten are errors and two in ten are other keys.
    int members = Below(3) + 1;
    for (int i = 0; i < members; ++i) {
      if (i > 0) page += ',';
      int pick = Below(10);
      if (pick < 6) {
        page += "\"tbk_sc_order_get_response\":" + Response();
      } else if (pick < 8) {
        // One error body in four is a random value rather than the usual error object.
        page += "\"error_response\":" +
                (Below(4) == 0
                     ? Value(2)
                     : std::string(R"({"code":7,"sub_code":"isv.flow-overload","sub_msg":"慢"})"));
      } else {
        page += "\"other\":" + Value(2);
      }
    }
    return page + "}";
  }

 private:
  // Returns 0 to n-1 from the Mersenne Twister output, so n must be positive.
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string Response() {
    // One response in eight is a random value. In half of the rest, a second "results":{} follows
    // the real one and must not override it.
    if (Below(8) == 0) return Value(2);
    std::string results = Below(8) == 0 ? Value(2) : Results();
    return Below(2) ? "{\"results\":" + results + "}"
                    : "{\"request_id\":\"x\",\"results\":" + results + ",\"results\":{}}";
  }

  std::string Results() {
    // An empty results object has no order array, which the reader must treat as success with no
    // lines.
    if (Below(6) == 0) return "{}";
    std::string orders = Below(8) == 0 ? Value(2) : Orders();
    // One time in four, an empty n_tbk_order array follows the real one as a duplicate key.
    return "{\"n_tbk_order\":" + orders + (Below(4) == 0 ? ",\"n_tbk_order\":[]" : "") + "}";
  }

  std::string Orders() {
    std::string list = "[";
    int count = Below(6);
    for (int i = 0; i < count; ++i) {
      if (i > 0) list += ',';
      // One entry in ten is a random value, often not an object, which both readers must skip.
      list += Below(10) == 0 ? Value(1) : Order();
    }
    return list + "]";
  }

  std::string Order() {
    // The last three keys are near misses of real ones and must be ignored. Keys are drawn with
    // replacement, so an order can repeat a key.
    static const char* kKeys[] = {
        "trade_parent_id", "num_iid",         "item_title",        "item_num",
        "tk_status",       "create_time",     "earning_time",      "alipay_total_price",
        "income_rate",     "commission_rate", "pub_share_pre_fee", "site_id",
        "site_name",       "adzone_id",       "adzone_name",       "trade_id",
        "num_ii",          "site_idx"};
    std::string order = "{";
    // Each order has 0 to 23 members, so some orders are empty and others carry duplicates.
    int members = Below(24);
    for (int i = 0; i < members; ++i) {
      if (i > 0) order += ',';
      order += "\"" + std::string(kKeys[Below(18)]) + "\":" + Value(1);
    }
    return order + "}";
  }

  std::string Value(int depth) {
    // The scalars mix out-of-range integers, a float overflow, negative zero, numeric and
    // non-numeric strings and escapes. Any of them can sit under any key, which exercises every
    // lenient reader.
    static const char* kScalars[] = {"12",
                                     "-3",
                                     "3000000000",
                                     "9223372036854775807",
                                     "18446744073709551615",
                                     "2.5",
                                     "1e39",
                                     "-0.0",
                                     "true",
                                     "null",
                                     "\"\"",
                                     "\"12abc\"",
                                     "\"0.0875\"",
                                     "\"59.90\"",
                                     "\"中文\\\"引号\"",
                                     "\"2024-03-07 10:00:00\"",
                                     "\"nan\"",
                                     "\"\\u4e2d\""};
    // Only a positive depth allows the four extra picks that nest, so recursion ends within the
    // starting depth.
    int pick = Below(depth > 0 ? 22 : 18);
    if (pick < 18) return kScalars[pick];
    if (pick < 20) return "{\"a\":" + Value(depth - 1) + ",\"b\":[1,2]}";
    return "[" + Value(depth - 1) + "," + Value(depth - 1) + "]";
  }

  std::mt19937 random_;
};

class OrderPageTest : public ::testing::Test {
 protected:
  // Global app state is reset and pointed at the fake environment, with logs written under the
  // temporary folder. TearDown resets it again so no test leaves state behind.
  void SetUp() override {
    ResetAppForTest();
    App().env = &env_;
    App().log = std::make_unique<LogWriter>(folder_.path() + "log/", env_);
  }
  void TearDown() override { ResetAppForTest(); }

  void ExpectSameAsReference(const std::string& body, int count_type) {
    HttpResponse download;
    download.body = body;
    // The reader is given both the raw body and its ANSI conversion, as a real download would
    // carry.
    download.text = WideToAnsi(body);
    std::vector<OrderRecord> lines = {OrderRecord()};  // earlier lines stay first
    std::vector<OrderRecord> expected = {OrderRecord()};
    ApiResult result = ParseOrderPage(download, count_type, lines);
    ApiResult reference = ReferenceParse(body, count_type, expected);
    // The code is asserted rather than expected, because the line comparisons below mean nothing
    // once the codes differ.
    ASSERT_EQ(result.code, reference.code);
    EXPECT_EQ(result.message, reference.message);
    EXPECT_EQ(result.detail, reference.detail);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      const OrderRecord& a = lines[i];
      const OrderRecord& e = expected[i];
      // The float fields go through SameFloat, so NaN results and the sign of zero must match as
      // well.
      EXPECT_TRUE(a.order_no == e.order_no && a.item_id == e.item_id && a.title == e.title &&
                  a.volume == e.volume && a.pay_status == e.pay_status &&
                  a.create_time == e.create_time && a.settle_time == e.settle_time &&
                  a.site_id == e.site_id && a.site_name == e.site_name &&
                  a.adzone_id == e.adzone_id && a.adzone_name == e.adzone_name &&
                  SameFloat(a.pay_fee, e.pay_fee) && SameFloat(a.comm_rate, e.comm_rate) &&
                  SameFloat(a.commission, e.commission))
          << "line " << i;
    }
  }

  FakeEnv env_;
  TempDir folder_;
};

// Runs 3000 pages, alternating count_type 1 and 2 so both commission paths are covered. The loop
// stops at the first fatal failure, so the trace names one page.
TEST_F(OrderPageTest, RandomPagesReadAsTheDocumentWalkReadsThem) {
  PageMaker maker(20240307);
  for (int i = 0; i < 3000; ++i) {
    std::string page = maker.Page();
    SCOPED_TRACE(page);
    ExpectSameAsReference(page, 1 + i % 2);
    if (HasFatalFailure()) return;
  }
}

TEST_F(OrderPageTest, BrokenAndOddDocuments) {
  // The cases are empty text, non-object roots, an unclosed object, trailing text, an order with
  // no fields (all defaults), the session error, and an error without sub_msg (detail
  // "sub_code:... sub_msg:").
  for (const char* body :
       {"", "[]", "\"x\"", "{", "{\"a\":1}}", "{\"a\":1} x",
        "{\"tbk_sc_order_get_response\":{\"results\":{\"n_tbk_order\":[{}]}}}",
        "{\"error_response\":{\"sub_msg\":\"Invalid session\"}}",
        "{\"error_response\":{\"sub_code\":\"invalid-parameter:start_time\"}}"}) {
    SCOPED_TRACE(body);
    ExpectSameAsReference(body, 1);
  }
  // A zero byte ends nothing early: what follows it still counts.
  ExpectSameAsReference(std::string("{\"a\":1}\0{", 9), 1);
  // Nesting deep enough to exhaust a recursive parser's stack is refused.
  HttpResponse deep;
  // The nesting is 100000 levels deep, and only the code is checked; lines has no entries to
  // compare.
  deep.body = std::string(100000, '[') + std::string(100000, ']');
  deep.text = deep.body;
  std::vector<OrderRecord> lines;
  EXPECT_EQ(ParseOrderPage(deep, 1, lines).code, 3);
}

}  // namespace
}  // namespace velmora
