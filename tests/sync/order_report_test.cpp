// The report list: keyword and PID filters, the four counters and the row
// texts the report window shows.
#include <gtest/gtest.h>

#include <fmt/printf.h>

#include "support/order_lines.h"
#include "sync/order_report.h"

namespace velmora {
namespace {

OrderRecord Line(const std::string& order_no, int status, float commission,
                 const std::string& title = "商品") {
  return OrderLine(order_no, "9", title, "2024-03-07 10:00:00", status, {10, 2.5f, commission, 0},
                   {"45", "站点", "678", "", ""});
}

std::vector<OrderRecord> Sample() {
  return {Line("1001", 12, 1.25f, "苹果手机"), Line("1002", 14, 2.5f), Line("1003", 13, 9.0f),
          Line("1004", 3, 0.75f, "苹果数据线"), Line("1005", 99, 5.0f)};
}

TEST(ReportListTest, CountersAndRowsPerFilter) {
  struct Case {
    ReportFilter filter;
    std::vector<std::string> order_numbers;
  };
  const Case cases[] = {
      {ReportFilter::kAll, {"1001", "1002", "1003", "1004", "1005"}},
      {ReportFilter::kValid, {"1001", "1002", "1004"}},
      {ReportFilter::kInvalid, {"1003"}},
      {ReportFilter::kSettled, {"1004"}},
  };
  for (const Case& c : cases) {
    ReportList list = BuildReportList(Sample(), "", "", c.filter);
    std::vector<std::string> shown;
    for (const auto& row : list.rows) shown.push_back(row[3].substr(2));
    EXPECT_EQ(shown, c.order_numbers) << static_cast<int>(c.filter);
    // The counters do not depend on the filter.
    EXPECT_EQ(list.AllText(), "5 笔");
    EXPECT_EQ(list.ValidText(), "3笔  4.50元");
    EXPECT_EQ(list.InvalidText(), "1 笔");
    EXPECT_EQ(list.SettledText(), "1笔  0.75元");
  }
}

TEST(ReportListTest, KeywordMatchesOrderNumberOrTitle) {
  EXPECT_EQ(BuildReportList(Sample(), "苹果", "", ReportFilter::kAll).all_count, 2);
  EXPECT_EQ(BuildReportList(Sample(), "100", "", ReportFilter::kAll).all_count, 5);
  EXPECT_EQ(BuildReportList(Sample(), "1003", "", ReportFilter::kAll).all_count, 1);
  EXPECT_EQ(BuildReportList(Sample(), "没有", "", ReportFilter::kAll).all_count, 0);
}

TEST(ReportListTest, PidMustHoldBothSiteAndAdzone) {
  EXPECT_EQ(BuildReportList(Sample(), "", "mm_1_45_678", ReportFilter::kAll).all_count, 5);
  // The site id alone is not enough.
  EXPECT_EQ(BuildReportList(Sample(), "", "mm_1_45_999", ReportFilter::kAll).all_count, 0);
}

TEST(ReportListTest, RowTexts) {
  OrderRecord line = Line("1001", 12, 1.25f, "苹果手机");
  std::vector<std::string> expected = {" 2024-03-07 10:00:00",
                                       " -",
                                       "苹果手机",
                                       "  1001",
                                       "订单付款",
                                       "10.00元",
                                       "2.50 %",
                                       "1.25元",
                                       "45_678"};
  EXPECT_EQ(ReportRow(line), expected);

  line.settle_time = "2024-03-20 08:00:00";
  line.adzone_name = "推广位一";
  line.pay_status = 7;
  std::vector<std::string> row = ReportRow(line);
  EXPECT_EQ(row[1], "2024-03-20 08:00:00");
  EXPECT_EQ(row[4], "未知(7)");
  EXPECT_EQ(row[8], "站点,推广位一");
}

TEST(ReportListTest, SortsNewestFirstBelowTheLimitOnly) {
  auto make = [](size_t count) {
    std::vector<OrderRecord> lines(count);
    for (size_t i = 0; i < count; ++i) {
      lines[i].order_no = std::to_string(i);
      // Pairs of equal times show that the sort keeps fetch order among them.
      lines[i].create_time =
          fmt::sprintf("2024-03-07 %02d:%02d:00", int(i / 2 / 60 % 24), int(i / 2 % 60));
    }
    return lines;
  };
  std::vector<OrderRecord> small = make(kReportSortLimit - 1);
  SortReportOrders(small);
  EXPECT_EQ(small.front().create_time, "2024-03-07 23:59:00");
  for (size_t i = 1; i < small.size(); ++i) {
    ASSERT_GE(small[i - 1].create_time, small[i].create_time);
    if (small[i - 1].create_time == small[i].create_time) {
      ASSERT_LT(std::stoi(small[i - 1].order_no), std::stoi(small[i].order_no));
    }
  }

  std::vector<OrderRecord> large = make(kReportSortLimit);
  SortReportOrders(large);
  EXPECT_EQ(large.front().order_no, "0");
  EXPECT_EQ(large.back().order_no, std::to_string(kReportSortLimit - 1));
}

}  // namespace
}  // namespace velmora
