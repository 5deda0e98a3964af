/*
 * Tests the order-line helpers: cleaning titles and shop names, folding repeated lines of one
 * order, diffing fetched lines against stored ones, and pay-status labels. A seeded property test
 * checks the hashed merge and diff against the nested-scan versions from the support code.
 */
#include "orders/order_record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/nested_scans.h"

namespace velmora {
namespace {

OrderRecord Line(std::string order_no, std::string item_id, int pay_status = 12) {
  OrderRecord line;
  line.order_no = std::move(order_no);
  line.item_id = std::move(item_id);
  line.pay_status = pay_status;
  return line;
}

// Only title and shop_name are cleaned. ASCII letters and digits survive, as does the range U+4E00
// to U+9FA5. Full-width digits, kana, punctuation, whitespace and characters beyond U+FFFF drop
// out.
TEST(CleanOrderTextsTest, KeepsOnlyAsciiLettersDigitsAndCommonChinese) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"【包邮】Apple iPhone 12 (64G)", "包邮AppleiPhone1264G"},
      {"！？。，、……——「」", ""},
      {"１２３abc", "abc"},                          // full-width digits go
      {"\u4dff\u4e00\u9fa5\u9fa6", "\u4e00\u9fa5"},  // both ends of the range, just outside
      {"カタカナ漢字", "漢字"},
      {"ok😀ok", "okok"},              // outside the Basic Multilingual Plane
      {"a\xff\xc3(b\xe4\xb8", "ab"},  // stray and truncated bytes go, "(" with them
      {"Tab\there\r\n", "Tabhere"},
      {"", ""},
  };
  std::vector<OrderRecord> lines;
  for (const Case& c : cases) {
    OrderRecord line;
    line.title = c.input;
    line.shop_name = c.input;
    line.site_name = c.input;
    lines.push_back(line);
  }
  CleanOrderTexts(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string expected = cases[i].expected;
    EXPECT_EQ(lines[i].title, expected) << cases[i].input;
    EXPECT_EQ(lines[i].shop_name, expected) << cases[i].input;
    EXPECT_EQ(lines[i].site_name, cases[i].input);  // other fields untouched
  }
}

// Lines sharing order_no and item_id fold into the first one seen. pay_fee, commission and volume
// are summed (10.00 + 5.50 = 15.50, 1 + 2 = 3), and every other field keeps the first line's
// value. Lines keep the order of their first appearance.
TEST(MergeOrderLinesTest, FoldsRepeatsIntoTheFirstLine) {
  OrderRecord first = Line("100", "7", 12);
  first.pay_fee = 10.00f;
  first.commission = 1.00f;
  first.volume = 1;
  first.title = "first";
  first.create_time = "2024-03-01 10:00:00";
  first.comm_rate = 10.0f;
  first.site_id = "45";
  first.adzone_id = "678";
  first.pid = "stale";
  OrderRecord second = first;
  second.pay_fee = 5.50f;
  second.commission = 0.55f;
  second.volume = 2;
  second.title = "second";
  second.pay_status = 14;
  second.create_time = "2024-03-02 10:00:00";
  second.comm_rate = 20.0f;
  const OrderRecord other_item = Line("100", "8");

  const std::vector<OrderRecord> merged = MergeOrderLines({first, other_item, second}, 123);

  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].item_id, "7");
  EXPECT_EQ(merged[0].pay_fee, 10.00f + 5.50f);
  EXPECT_FLOAT_EQ(merged[0].pay_fee, 15.50f);
  EXPECT_EQ(merged[0].commission, 1.00f + 0.55f);
  EXPECT_EQ(merged[0].volume, 3);
  EXPECT_EQ(merged[0].title, "first");
  EXPECT_EQ(merged[0].pay_status, 12);
  EXPECT_EQ(merged[0].create_time, "2024-03-01 10:00:00");
  EXPECT_EQ(merged[0].comm_rate, 10.0f);
  // pid is rebuilt as mm_, member id, site_id and adzone_id, joined by underscores, replacing the
  // stale value. Empty ids leave empty slots, as in mm_123__.
  EXPECT_EQ(merged[0].pid, "mm_123_45_678");
  EXPECT_EQ(merged[1].item_id, "8");
  EXPECT_EQ(merged[1].pid, "mm_123__");
}

// Keys compare as exact text, so "0123" differs from "123" and "01" from "1". Four lines give
// three.
TEST(MergeOrderLinesTest, IdentityIsExactText) {
  const std::vector<OrderRecord> merged = MergeOrderLines(
      {Line("123", "1"), Line("0123", "1"), Line("123", "01"), Line("123", "1")}, -5);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].pid, "mm_-5__");
}

// A fetched line is reported when no stored line has its key, or when the first stored match has
// another pay_status. Amounts and settle time are ignored. Order "2" is stored as 12 and then 14,
// so the fetched 14 counts as changed.
TEST(DiffOrderLinesTest, ReportsNewAndChangedStatusOnly) {
  OrderRecord stored_paid = Line("1", "1", 12);
  OrderRecord fetched_same = stored_paid;
  fetched_same.commission = 9.0f;  // amounts do not count
  fetched_same.settle_time = "2024-03-01 00:00:00";
  const OrderRecord fetched_succeeded = Line("2", "1", 14);
  const OrderRecord fetched_new = Line("3", "1", 12);
  const std::vector<OrderRecord> stored = {stored_paid, Line("2", "1", 12),
                                           Line("2", "1", 14)};  // first match decides
  const std::vector<OrderRecord> fetched = {fetched_new, fetched_same, fetched_succeeded};

  EXPECT_EQ(DiffOrderLines(stored, fetched),
            (std::vector<OrderRecord>{fetched_new, fetched_succeeded}));
  EXPECT_EQ(DiffOrderLines({}, fetched), fetched);
  EXPECT_TRUE(DiffOrderLines(stored, {}).empty());

  std::vector<OrderRecord> movable = fetched;
  EXPECT_EQ(DiffOrderLines(stored, std::move(movable)),
            (std::vector<OrderRecord>{fetched_new, fetched_succeeded}));
}

TEST(PayStatusLabelTest, NamesKnownCodes) {
  EXPECT_EQ(PayStatusLabel(3), "订单结算");
  EXPECT_EQ(PayStatusLabel(12), "订单付款");
  EXPECT_EQ(PayStatusLabel(13), "订单失效");
  EXPECT_EQ(PayStatusLabel(14), "订单成功");
  // Unknown codes, negative ones included, show their number in parentheses.
  EXPECT_EQ(PayStatusLabel(0), "未知(0)");
  EXPECT_EQ(PayStatusLabel(-7), "未知(-7)");
}

std::vector<OrderRecord> RandomLines(std::mt19937& random, size_t count) {
  // Short digit texts take the index's packed path; the others compare text.
  static const char* const kNumbers[] = {"",     "0",
                                         "01",   "123",
                                         "0123", "9999999999999999999",
                                         "a1",   "-123",
                                         "1 ",   "12345678901234567890123"};
  static const int kStatuses[] = {3, 12, 13, 14, 0};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<float> amount(-1e6f, 1e6f);
  std::vector<OrderRecord> lines(count);
  for (OrderRecord& line : lines) {
    line.order_no = kNumbers[pick(random)];
    // Item ids mostly come from the first three texts, and one time in ten from the seventh to
    // ninth. Ids therefore collide often and merges happen.
    line.item_id = kNumbers[pick(random) % 3 + (pick(random) == 0 ? 6 : 0)];
    line.pay_status = kStatuses[pick(random) % 5];
    line.pay_fee = amount(random);
    // A tiny commission beside amounts of up to a million makes the result depend on the order of
    // addition.
    line.commission = pick(random) == 0 ? 1e-7f : amount(random);
    line.volume = pick(random) - 2;
    line.site_id = kNumbers[pick(random)];
    line.adzone_id = kNumbers[pick(random)];
    line.title = "t" + std::to_string(random() % 1000);
    // Some lines carry a pid that merging must overwrite.
    line.pid = pick(random) == 0 ? "old" : "";
  }
  return lines;
}

TEST(OrderLinePropertyTest, HashedOperationsMatchNestedScans) {
  std::mt19937 random(20240301);
  for (int round = 0; round < 2000; ++round) {
    const std::vector<OrderRecord> fetched = RandomLines(random, random() % 40);
    const std::vector<OrderRecord> stored = RandomLines(random, random() % 40);
    // Member ids start at -1000, so negative ones appear.
    const int64_t member = static_cast<int64_t>(random()) - 1000;

    const std::vector<OrderRecord> merged = MergeOrderLines(fetched, member);
    ASSERT_EQ(merged, NestedMerge(fetched, member)) << "round " << round;
    // The stored list is not merged, so its duplicate keys exercise the first-match rule.
    ASSERT_EQ(DiffOrderLines(stored, merged), NestedDiff(stored, merged)) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora
