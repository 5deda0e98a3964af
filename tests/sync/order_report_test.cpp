// The report list: keyword and PID filters, the four counters and the row
// texts the report window shows.
#include <gtest/gtest.h>

#include <fmt/printf.h>

#include "app/app_context.h"
#include "platform/fake_env.h"
#include "support/order_lines.h"
#include "sync/order_report.h"

namespace velmora {
namespace {

// Builds a line priced 10.00 at a 2.50 % rate, created 2024-03-07 10:00:00, on site 45 and adzone
// 678. Only the status, commission and title vary between lines.
OrderRecord Line(const std::string& order_no, int status, float commission,
                 const std::string& title = "商品") {
  return OrderLine(order_no, "9", title, "2024-03-07 10:00:00", status, {10, 2.5f, commission, 0},
                   {"45", "站点", "678", "", ""});
}

// As the filter cases show, statuses 12, 14 and 3 count as valid, 13 as invalid, and 3 also as
// settled; 99 appears only under kAll.
std::vector<OrderRecord> Sample() {
  return {Line("1001", 12, 1.25f, "苹果手机"), Line("1002", 14, 2.5f), Line("1003", 13, 9.0f),
          Line("1004", 3, 0.75f, "苹果数据线"), Line("1005", 99, 5.0f)};
}

TEST(ReportCheckTest, NinetyDaysBackAndSevenDaysLongAreTheLimits) {
  // The fake local date is 2026-05-20, so the date 90 days back is 2026-02-19.
  FakeEnv env(LocalTime{2026, 5, 20, 14, 0, 0, 0, 3});
  App().set_session_state(SessionState::kAuthorised);
  struct Case {
    const char* start;
    const char* end;
    const char* text;  // empty: the query may run
  };
  // 02-19 is exactly 90 days back and passes, while 02-18 is refused. 05-13 to 05-20 spans 7 days
  // and passes, while 05-12 spans 8 and is refused. A reversed range passes.
  const Case cases[] = {
      {"2026-02-19", "2026-02-26", ""},
      {"2026-02-18", "2026-02-19", "只能查询最近90天内的订单，请重新输入日期！"},
      {"2026-05-13", "2026-05-20", ""},
      {"2026-05-12", "2026-05-20", "最长查询天数是7天，请重新输入日期！"},
      {"2026-05-20", "2026-01-01", ""},
  };
  for (const Case& c : cases) {
    ReportCheck check = CheckReportQuery(env, c.start, c.end);
    // ok is true exactly when no refusal text is expected.
    EXPECT_EQ(check.ok, *c.text == '\0') << c.start << " " << c.end;
    EXPECT_EQ(check.text, c.text);
  }
  App().set_session_state(SessionState::kNotAuthorised);
  // Without authorisation the refusal carries the not-signed-in title, even for dates that the
  // other rules would also refuse.
  EXPECT_EQ(CheckReportQuery(env, "2000-01-01", "2026-01-01").title, "淘宝联盟授权未登录");
  // App() is shared by all tests, so the session state set here is reset.
  ResetAppForTest();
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
    // Column 3 holds the order number after two leading spaces ("  1001"), which substr(2) strips.
    for (const auto& row : list.rows) shown.push_back(row[3].substr(2));
    EXPECT_EQ(shown, c.order_numbers) << static_cast<int>(c.filter);
    // The counters do not depend on the filter.
    EXPECT_EQ(list.AllText(), "5 笔");
    // The valid sum is 1.25 + 2.50 + 0.75 = 4.50 over three orders; the settled sum is the
    // status-3 order alone, 0.75.
    EXPECT_EQ(list.ValidText(), "3笔  4.50元");
    EXPECT_EQ(list.InvalidText(), "1 笔");
    EXPECT_EQ(list.SettledText(), "1笔  0.75元");
  }
}

TEST(ReportListTest, SelectionPicksPositionsOfTheRows) {
  std::vector<OrderRecord> sample = Sample();
  // The keyword and the valid filter leave 1001 and 1004, at positions 0 and 3; their commissions
  // 1.25 + 0.75 give 2.00.
  ReportSelection valid = SelectReportOrders(sample, "苹果", "", ReportFilter::kValid);
  EXPECT_EQ(valid.shown, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(valid.all_count, 2);
  EXPECT_EQ(valid.ValidText(), "2笔  2.00元");
}

TEST(ReportListTest, NarrowingTheAllSelectionEqualsSelectingAgain) {
  std::vector<OrderRecord> sample = Sample();
  for (const char* keyword : {"", "苹果", "没有"}) {
    ReportSelection all = SelectReportOrders(sample, keyword, "", ReportFilter::kAll);
    for (ReportFilter filter : {ReportFilter::kAll, ReportFilter::kValid, ReportFilter::kInvalid,
                                ReportFilter::kSettled}) {
      ReportSelection fresh = SelectReportOrders(sample, keyword, "", filter);
      // Narrowing filters the positions of the kAll selection instead of the full list, and it has
      // to give the same positions and counters as a fresh selection.
      ReportSelection narrowed = NarrowReportSelection(sample, all, filter);
      EXPECT_EQ(narrowed.shown, fresh.shown) << keyword << static_cast<int>(filter);
      EXPECT_EQ(narrowed.ValidText(), fresh.ValidText());
      EXPECT_EQ(narrowed.SettledText(), fresh.SettledText());
      EXPECT_EQ(narrowed.AllText(), fresh.AllText());
      EXPECT_EQ(narrowed.InvalidText(), fresh.InvalidText());
    }
  }
}

TEST(ReportListTest, SumsAreExactToTheCent) {
  // In single precision these add up to 412634.00 or so.
  std::vector<OrderRecord> lines(15383, Line("1", 3, 26.82f));
  lines.back().commission = 89.51f;
  ReportList list = BuildReportList(lines, "", "", ReportFilter::kAll);
  EXPECT_EQ(list.ValidText(), "15383笔  412634.75元");
  // Status 3 counts as both valid and settled, so both sums match.
  EXPECT_EQ(list.SettledText(), "15383笔  412634.75元");
}

TEST(ReportListTest, DailyCommissionOfValidOrdersFollowsTheFilters) {
  auto at = [](std::string order_no, std::string time, int status, float commission,
               std::string title = "商品") {
    OrderRecord line = Line(std::move(order_no), status, commission, std::move(title));
    line.create_time = std::move(time);
    return line;
  };
  std::vector<OrderRecord> lines = {
      at("1", "2024-03-07 23:59:59", 12, 1.10f),         at("2", "2024-03-07 00:00:00", 3, 2.20f),
      at("3", "2024-03-09 10:00:00", 3, 0.30f),          at("4", "2024-03-09 11:00:00", 13, 50.0f),
      at("5", "2024-03-09 12:00:00", 14, 0.01f, "苹果"), at("6", "2024-03-10 12:00:00", 12, 9.0f),
  };
  // The range given backwards, as the window lets it through.
  std::vector<ReportDay> days = ReportDailyCommission(lines, "", "", "2024-03-09", "2024-03-07");
  // Three days from 2024-03-07 to 03-09, including the empty 03-08.
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].date, "2024-03-07");
  // On 03-07, 1.10 (status 12) + 2.20 (status 3) = 3.30 is valid; both the 23:59:59 and the
  // 00:00:00 line count for that day, and 2.20 of it is settled.
  EXPECT_DOUBLE_EQ(days[0].valid_sum, 3.30);
  EXPECT_DOUBLE_EQ(days[0].settled_sum, 2.20);
  EXPECT_EQ(days[1].date, "2024-03-08");
  EXPECT_EQ(days[1].valid_sum, 0);
  EXPECT_DOUBLE_EQ(days[2].valid_sum, 0.31);  // the invalid order and the next day's stay out
  EXPECT_DOUBLE_EQ(days[2].settled_sum, 0.30);

  days = ReportDailyCommission(lines, "苹果", "", "2024-03-07", "2024-03-09");
  EXPECT_EQ(days[0].valid_sum, 0);
  EXPECT_DOUBLE_EQ(days[2].valid_sum, 0.01);
  // The PID on site 45 with adzone 999 matches no line, so the first day sums to 0.
  EXPECT_TRUE(ReportDailyCommission(lines, "", "mm_1_45_999", "2024-03-07", "2024-03-09")
                  .front()
                  .valid_sum == 0);

  // The same days tallied in the filtering pass, and again after a clear.
  ReportDayTally tally(lines, "2024-03-07", "2024-03-09");
  // Although the filter is kInvalid, the tally still sums the valid lines that pass the keyword,
  // as days[2] = 0.01 shows below; Clear drops this first pass.
  SelectReportOrders(lines, "", "", ReportFilter::kInvalid, &tally);
  tally.Clear();
  SelectReportOrders(lines, "苹果", "", ReportFilter::kInvalid, &tally);
  days = tally.Days();
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].valid_sum, 0);
  EXPECT_DOUBLE_EQ(days[2].valid_sum, 0.01);
  EXPECT_EQ(days[2].settled_sum, 0);
  // An end text that is not a date gives no days.
  EXPECT_TRUE(ReportDayTally(lines, "2024-03-07", "not a date").Days().empty());
}

TEST(ReportListTest, KeywordMatchesOrderNumberOrTitle) {
  EXPECT_EQ(BuildReportList(Sample(), "苹果", "", ReportFilter::kAll).all_count, 2);
  // "100" is part of every order number from 1001 to 1005, so all five match.
  EXPECT_EQ(BuildReportList(Sample(), "100", "", ReportFilter::kAll).all_count, 5);
  EXPECT_EQ(BuildReportList(Sample(), "1003", "", ReportFilter::kAll).all_count, 1);
  EXPECT_EQ(BuildReportList(Sample(), "没有", "", ReportFilter::kAll).all_count, 0);
}

TEST(ReportListTest, PidMustHoldBothSiteAndAdzone) {
  // mm_1_45_678 names site 45 and adzone 678, which every sample line has.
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
  EXPECT_EQ(ReportCellText(line, 7), "1.25元");
  // A column index at kReportColumns, one past the last column, gives an empty text.
  EXPECT_EQ(ReportCellText(line, kReportColumns), "");

  line.settle_time = "2024-03-20 08:00:00";
  line.adzone_name = "推广位一";
  // A settle time replaces the dash in column 1, an adzone name follows the site name, and a
  // status without a name shows its number.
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
  // Below the limit the sort puts the newest time first and keeps equal times in fetch order, as
  // the loop checks.
  EXPECT_EQ(small.front().create_time, "2024-03-07 23:59:00");
  for (size_t i = 1; i < small.size(); ++i) {
    ASSERT_GE(small[i - 1].create_time, small[i].create_time);
    if (small[i - 1].create_time == small[i].create_time) {
      ASSERT_LT(std::stoi(small[i - 1].order_no), std::stoi(small[i].order_no));
    }
  }

  std::vector<OrderRecord> large = make(kReportSortLimit);
  SortReportOrders(large);
  // At the limit the list is left in fetch order.
  EXPECT_EQ(large.front().order_no, "0");
  EXPECT_EQ(large.back().order_no, std::to_string(kReportSortLimit - 1));
}

}  // namespace
}  // namespace velmora
