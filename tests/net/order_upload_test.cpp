/*
 * Checks how order records become the partner system's upload. BuildOrderJson renders one record
 * with fixed member order and escaping, and BuildOrdersJson joins records into an array.
 * BuildUploadBody signs that JSON with OrderUploadSign and percent-encodes it into a form body.
 * UploadOrders sends the body and writes exactly one result line to the given log sink, plus
 * output log lines on a refusal with a message. Service tests sign in first and run against a
 * sandbox that records uploads and injects host faults, or against a FixedReplyHost with a
 * scripted reply. KeepUploadableLines filters lines by UploadLineProblem and logs each one it
 * drops.
 */
#include "net/order_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <limits>

#include "common/sign.h"
#include "fixed_reply_host.h"
#include "service_test_base.h"
#include "support/order_lines.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

OrderRecord Line(const std::string& order_no, const std::string& item_id) {
  // Every test starts from this valid line. The expected JSON below shows it as pay_status 12,
  // pay_fee 59.90, comm_rate 8.10, commission 4.85 and volume 2, with the given site, adzone and
  // pid texts.
  return OrderLine(order_no, item_id, "春季新款衬衫", "2024-03-07 09:15:02", 12,
                   {59.9f, 8.1f, 4.85f, 2},
                   {"3001", "我的导购网站", "10001", "推广位1号", "mm_1001234567_3001_10001"});
}

TEST(OrderJsonTest, MembersInTheFixedOrderWithoutBlanks) {
  OrderRecord line = Line("3000000000000000001", "520000000001");
  line.settle_time = "2024-03-20 08:15:00";
  // Members come in a fixed order with no blanks, and amounts have two decimals. Text fields never
  // set, such as shop_name, cate_name and pic_url, still appear as empty strings. The sign is
  // computed over this exact text.
  EXPECT_EQ(BuildOrdersJson({line}),
            "[{\"create_time\":\"2024-03-07 09:15:02\",\"shop_name\":\"\",\"cate_name\":\"\","
            "\"item_id\":\"520000000001\",\"title\":\"春季新款衬衫\",\"pic_url\":\"\","
            "\"order_no\":\"3000000000000000001\",\"settle_time\":\"2024-03-20 08:15:00\","
            "\"pay_status\":12,\"pay_fee\":59.90,\"commission\":4.85,\"volume\":2,"
            "\"comm_rate\":8.10,\"site_id\":\"3001\",\"site_name\":\"我的导购网站\","
            "\"adzone_id\":\"10001\",\"adzone_name\":\"推广位1号\","
            "\"pid\":\"mm_1001234567_3001_10001\"}]");
  EXPECT_EQ(BuildOrdersJson({}), "[]");
  std::string two = BuildOrdersJson({line, line});
  // Several lines are joined by a bare comma, each rendered exactly as it would be alone.
  EXPECT_EQ(two, "[" + BuildOrderJson(line) + "," + BuildOrderJson(line) + "]");
}

TEST(OrderJsonTest, TitleLosesQuotesAndBreaksOtherTextsAreEscaped) {
  OrderRecord line = Line("1", "2");
  // The title loses quotes, backslashes, CR and LF, but its tab is kept and escaped, which gives
  // "abcd\te".
  line.title = "a\"b\\c\r\nd\te";
  line.site_name = "站\"点\\名";
  line.adzone_name = "x\x01y\ny";
  line.shop_name = "\",\"volume\":999,\"x\":\"";  // a name that tries to add a member
  std::string json = BuildOrderJson(line);
  EXPECT_THAT(json, HasSubstr("\"title\":\"abcd\\te\""));
  EXPECT_THAT(json, HasSubstr("\"site_name\":\"站\\\"点\\\\名\""));
  EXPECT_THAT(json, HasSubstr("\"adzone_name\":\"x\\u0001y\\ny\""));

  rapidjson::Document parsed;
  parsed.Parse(json.c_str());
  ASSERT_FALSE(parsed.HasParseError());
  // All 18 members are present and volume is still 2, so the shop name stayed inside its own
  // string.
  EXPECT_EQ(parsed.MemberCount(), 18u);
  EXPECT_EQ(parsed["volume"].GetInt(), 2);
  EXPECT_STREQ(parsed["shop_name"].GetString(), "\",\"volume\":999,\"x\":\"");
  EXPECT_STREQ(parsed["site_name"].GetString(), "站\"点\\名");
}

TEST(OrderJsonTest, AmountsThatAreNoNumbersKeepTheJsonValid) {
  OrderRecord line = Line("1", "2");
  // Infinity and NaN are written as 0.00. A rate of -0.004 rounds to -0.00 and keeps its sign, and
  // the document still parses.
  line.pay_fee = std::numeric_limits<float>::infinity();
  line.commission = std::numeric_limits<float>::quiet_NaN();
  line.comm_rate = -0.004f;
  std::string json = BuildOrderJson(line);
  EXPECT_THAT(json,
              HasSubstr("\"pay_fee\":0.00,\"commission\":0.00,\"volume\":2,\"comm_rate\":-0.00,"));
  rapidjson::Document parsed;
  EXPECT_FALSE(parsed.Parse(json.c_str()).HasParseError());
}

TEST(OrderJsonTest, UploadBodySignsTheJsonBeforeEncoding) {
  std::string json = BuildOrdersJson({Line("1", "2")});
  std::string body = BuildUploadBody(10001, 3, json);
  std::string sign = OrderUploadSign(10001, json);
  // The sign is 38 characters long, and the body carries it before the encoded orders.
  EXPECT_EQ(sign.size(), 38u);
  // Members come in the order user_id, sign, edition, orders. Encoding uses lowercase hex and
  // escapes the underscore as well (%5f).
  EXPECT_THAT(body, StartsWith("user_id=10001&sign=" + sign +
                               "&edition=3&orders=%5b%7b%22create%5ftime%22%3a%22"));
  // With no time or nonce in the input, the same batch always yields the same body.
  EXPECT_EQ(BuildUploadBody(10001, 3, json), body);  // the same batch, the same sign
}

class OrderUploadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Uploads are stored in the sandbox under the signed-in user's id, which the tests read back.
    SignIn(kAuthorisedUser);
  }
};

TEST_F(OrderUploadTest, TheSandboxHoldsExactlyTheLinesSent) {
  // Lines share order numbers but differ in item ids, so each line is matched on both fields.
  std::vector<OrderRecord> lines = {Line("3000000000000000001", "520000000001"),
                                    Line("3000000000000000001", "520000000002"),
                                    Line("3000000000000000002", "520000000001")};
  lines[0].title = "新款\"正品\"\\包邮";
  lines[1].site_name = "站\"点\\名";
  lines[2].settle_time = "2024-03-20 08:15:00";
  lines[2].pay_status = 3;

  RecordingLogSink sink;
  ASSERT_TRUE(UploadOrders(sink, BuildOrdersJson(lines)));
  EXPECT_THAT(sink.Lines(), ElementsAre("同步订单数据到合伙人分销系统成功"));

  std::vector<PartnerLine> held = sandbox_.PartnerLines(kAuthorisedUser.user_id);
  ASSERT_EQ(held.size(), lines.size());
  // The title sent had quotes and a backslash, and the partner system holds it with those removed,
  // as BuildOrderJson writes it.
  lines[0].title = "新款正品包邮";
  for (const OrderRecord& line : lines) {
    SCOPED_TRACE(line.order_no + "/" + line.item_id);
    auto match = std::find_if(held.begin(), held.end(), [&](const PartnerLine& p) {
      return p.order_no == line.order_no && p.item_id == line.item_id;
    });
    ASSERT_NE(match, held.end());
    EXPECT_EQ(match->title, line.title);
    EXPECT_EQ(match->site_name, line.site_name);
    EXPECT_EQ(match->adzone_name, line.adzone_name);
    EXPECT_EQ(match->create_time, line.create_time);
    EXPECT_EQ(match->settle_time, line.settle_time);
    EXPECT_EQ(match->pay_status, line.pay_status);
    EXPECT_EQ(match->volume, line.volume);
    // The amounts are compared with doubles such as 59.90, not with 59.9f widened, because what
    // arrives is the two-decimal text.
    EXPECT_DOUBLE_EQ(match->pay_fee, 59.90);
    EXPECT_DOUBLE_EQ(match->commission, 4.85);
    EXPECT_DOUBLE_EQ(match->comm_rate, 8.10);
    EXPECT_EQ(match->pid, line.pid);
  }
}

TEST_F(OrderUploadTest, BackupHostTakesOverWhenThePrimaryGivesNoAnswer) {
  // With the primary giving no answer, exactly one upload is recorded and it arrived at the
  // backup.
  sandbox_.Fault("primary.down");
  RecordingLogSink sink;
  EXPECT_TRUE(UploadOrders(sink, BuildOrdersJson({Line("1", "2")})));
  EXPECT_THAT(sink.Lines(), ElementsAre("同步订单数据到合伙人分销系统成功"));
  auto uploads = sandbox_.Requests("/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].host, SandboxHost::kBackup);
  EXPECT_EQ(sandbox_.PartnerLines(kAuthorisedUser.user_id).size(), 1u);

  // When neither host answers, the call fails and logs the network error line.
  sandbox_.Fault("both.down");
  RecordingLogSink failed;
  EXPECT_FALSE(UploadOrders(failed, BuildOrdersJson({Line("1", "3")})));
  EXPECT_THAT(failed.Lines(), ElementsAre("网络错误，同步订单数据到合伙人分销系统失败"));
}

TEST_F(OrderUploadTest, AnAnswerWithAnErrorStatusIsNotRetriedOnTheBackup) {
  // A 500 answer from the primary counts as an answer, so the backup is never tried.
  sandbox_.Fault("primary.500");
  RecordingLogSink sink;
  EXPECT_FALSE(UploadOrders(sink, BuildOrdersJson({Line("1", "2")})));
  EXPECT_THAT(sink.Lines(), ElementsAre("网络错误，同步订单数据返回结果数据错误"));
  EXPECT_EQ(sandbox_.Requests("/upload").size(), 1u);
}

TEST_F(OrderUploadTest, RepliesAndTheirMessages) {
  struct Case {
    std::string reply;
    bool ok;
    std::string log_line;
    // Whether the refusal should also add lines to the output log.
    bool output_lines;
  } cases[] = {
      {R"({"status":200})", true, "同步订单数据到合伙人分销系统成功", false},
      {R"({"status":200,"msg":"whatever"})", true, "同步订单数据到合伙人分销系统成功", false},
      {R"({"status":"200"})", false, "网络错误，同步订单数据返回结果数据错误", false},
      {R"({"msg":"x"})", false, "网络错误，同步订单数据返回结果数据错误", false},
      {R"([200])", false, "网络错误，同步订单数据返回结果数据错误", false},
      {"<html>busy</html>", false, "网络错误，同步订单数据返回结果数据错误", false},
      {R"({"status":500})", false, "同步订单数据失败，未知错误", false},
      {R"({"status":500,"msg":7})", false, "同步订单数据失败，未知错误", false},
      {R"({"status":500,"msg":"订单格式错误"})", false, "同步订单数据失败，订单格式错误", true},
      // Nested far deeper than any reply: malformed, not a crash.
      {std::string(200000, '['), false, "网络错误，同步订单数据返回结果数据错误", false},
      {[] {
         std::string deep;
         for (int i = 0; i < 100000; ++i) deep += "{\"status\":";
         return deep;
       }(),
       false, "网络错误，同步订单数据返回结果数据错误", false},
  };
  // Each case gets its own scripted host, and only the log text added during the call is compared.
  // A reply counts as success only when status is the number 200. A non-numeric status, a missing
  // status, a non-object reply or a non-JSON reply is malformed. A refusal without a string msg is
  // reported as unknown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FixedReplyHost host(c.reply);
    App().services.upload_api = host.Base("/api");
    std::string json = BuildOrdersJson({Line("1", "2")});
    std::string log_before = OutputLog();
    RecordingLogSink sink;
    EXPECT_EQ(UploadOrders(sink, json), c.ok);
    EXPECT_THAT(sink.Lines(), ElementsAre(c.log_line));
    std::string written = OutputLog().substr(log_before.size());
    if (c.output_lines) {
      EXPECT_THAT(written, HasSubstr("  同步订单数据失败\r\n"));
      EXPECT_THAT(written, HasSubstr("  订单格式错误\r\n"));
      // A refusal with a message adds three indented lines to the output log: a heading, the
      // message and the JSON that was sent.
      EXPECT_THAT(written, HasSubstr("  " + json + "\r\n"));
    } else {
      EXPECT_EQ(written, "");
    }
  }
}

TEST_F(OrderUploadTest, ARefusalMessageReachesTheLogsValidAndShort) {
  // The message starts with a cut-off UTF-8 sequence and carries 1 MiB of padding. The 3 + 2 +
  // 1048576 bytes give the count of 1048581 that the line must report, with U+FFFD in place of the
  // broken bytes.
  FixedReplyHost host("{\"status\":500,\"msg\":\"坏\xE4\xB8" + std::string(1 << 20, 'x') + "\"}");
  App().services.upload_api = host.Base("/api");
  RecordingLogSink sink;
  EXPECT_FALSE(UploadOrders(sink, BuildOrdersJson({Line("1", "2")})));
  ASSERT_EQ(sink.Lines().size(), 1u);
  EXPECT_THAT(sink.Lines()[0], StartsWith("同步订单数据失败，坏\xEF\xBF\xBDxxx"));
  EXPECT_THAT(sink.Lines()[0], HasSubstr("（共1048581字节）"));
  // Both the sink line and the output log must stay short, whatever the length of the message.
  EXPECT_LT(sink.Lines()[0].size(), 5000u);
  EXPECT_LT(OutputLog().size(), 10000u);
}

TEST_F(OrderUploadTest, CharactersTheCodeSetLacksAreSignedAsSent) {
  // Under GBK an emoji once went into the sign as "?" while the body carried
  // it, and the partner system refused the whole batch.
  ScopedEnvVar code_page("VELMORA_CODEPAGE", "GBK");
  OrderRecord line = Line("1", "2");
  line.site_name = "站点\xF0\x9F\x98\x80";
  line.adzone_name = "坏\xE4\xB8";  // invalid UTF-8 goes out as U+FFFD, signed so
  RecordingLogSink sink;
  ASSERT_TRUE(UploadOrders(sink, BuildOrdersJson({line})))
      << ::testing::PrintToString(sink.Lines());
  std::vector<PartnerLine> held = sandbox_.PartnerLines(kAuthorisedUser.user_id);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].site_name, line.site_name);
  // The invalid bytes are held as U+FFFD, the same text that was signed.
  EXPECT_EQ(held[0].adzone_name, "坏\xEF\xBF\xBD");
}

TEST(UploadLineTest, LinesThePartnerSystemRefusesAreKeptOutAndNamed) {
  const struct {
    std::function<void(OrderRecord&)> change;
    // Each case changes one field of the valid base line.
    std::string reason;  // empty: the line goes
  } cases[] = {
      {[](OrderRecord&) {}, ""},
      {[](OrderRecord& l) { l.settle_time = "2024-03-20 08:15:00"; }, ""},
      {[](OrderRecord& l) { l.site_id = l.adzone_id = ""; }, ""},
      {[](OrderRecord& l) { l.order_no = "abc"; }, "订单号不是数字"},
      {[](OrderRecord& l) { l.order_no = ""; }, "订单号不是数字"},
      {[](OrderRecord& l) { l.item_id = "12x"; }, "商品ID不是数字"},
      {[](OrderRecord& l) { l.pay_status = 7; }, "订单状态7无效"},
      {[](OrderRecord& l) { l.volume = -1; }, "商品数量-1为负数"},
      {[](OrderRecord& l) { l.create_time = "2024-03-07"; }, "创建时间格式错误"},
      {[](OrderRecord& l) { l.create_time = "2024-02-30 09:15:02"; }, "创建时间格式错误"},
      {[](OrderRecord& l) { l.settle_time = "soon"; }, "结算时间格式错误"},
      {[](OrderRecord& l) { l.site_id = "-3"; }, "site_id不是数字"},
      {[](OrderRecord& l) { l.adzone_id = "1 2"; }, "adzone_id不是数字"},
      {[](OrderRecord& l) { l.pay_fee = std::numeric_limits<float>::infinity(); },
       "金额不是有效数值"},
  };
  std::vector<OrderRecord> lines;
  std::vector<std::string> expected_log;
  std::vector<std::string> expected_kept;
  int n = 0;
  for (const auto& c : cases) {
    // Order numbers count up from 1, so each expected log line names its case. Cases that change
    // order_no override that number.
    OrderRecord line = Line(std::to_string(++n), "2");
    c.change(line);
    // Each line is checked alone here, and then all of them together go through
    // KeepUploadableLines.
    EXPECT_EQ(UploadLineProblem(line), c.reason) << n;
    lines.push_back(line);
    if (c.reason.empty()) {
      expected_kept.push_back(line.order_no);
    } else {
      expected_log.push_back("订单" + line.order_no + "无法同步到合伙人分销系统：" + c.reason +
                             "，本次跳过");
    }
  }
  RecordingLogSink sink;
  std::vector<std::string> kept;
  // Kept lines must come back in input order, with one log line per dropped line in the same
  // order.
  for (const OrderRecord& line : KeepUploadableLines(sink, lines)) kept.push_back(line.order_no);
  EXPECT_EQ(kept, expected_kept);
  EXPECT_EQ(sink.Lines(), expected_log);
}

}  // namespace
}  // namespace velmora
