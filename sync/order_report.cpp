/*
 * Builds the order report from the API and shapes it for the report window. It checks a query,
 * fetches both count types and sorts the lines newest first. SelectReportOrders matches keyword
 * and PID once, filling the four counters and the positions of the shown orders.
 * NarrowReportSelection reuses those positions for another filter, and BuildReportList turns
 * positions into row texts through ReportRow and ReportCellText. ReportDayTally finds each valid
 * order's day once when it is built, then sums whole cents per day as orders are added; it keeps a
 * reference to the orders vector.
 */
#include "sync/order_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/order_fetch.h"

namespace velmora {

const char* const kReportHeaders[kReportColumns] = {
    "下单时间", "确认收货时间", "商品",     "订单编号", "状态",
    "付款金额", "佣金比率",     "预估收入", "推广位",
};

ReportCheck CheckReportQuery(Env& env, const std::string& start_date, const std::string& end_date) {
  if (App().session_state() != SessionState::kAuthorised) {
    return {false, "淘宝联盟授权未登录", "您还未登录联盟授权，请点击软件左下角登录授权！"};
  }
  // The checks run in order and the first failing one is returned.
  if (DaysBetween(start_date, TodayText(env, 0)) > 90) {
    return {false, "日期不正确", "只能查询最近90天内的订单，请重新输入日期！"};
  }
  if (DaysBetween(start_date, end_date) > 7) {
    return {false, "日期不正确", "最长查询天数是7天，请重新输入日期！"};
  }
  // A default ReportCheck has ok true and empty texts.
  return {};
}

ApiResult QueryReportOrders(const std::string& start_date, const std::string& end_date,
                            std::vector<OrderRecord>& orders) {
  orders.clear();
  App().log->WriteOutput("准备获取订单API");
  // Both count types append into the same vector, so the orders end up as type 1 lines followed by
  // type 2 lines before sorting.
  ApiResult result = FetchBothCountTypes(
      [&](int count_type, std::vector<OrderRecord>& into) {
        return FetchOrderRange(start_date, end_date, count_type, "create_time", into);
      },
      orders);
  // A rejected session leaves no partial lines behind.
  if (result.code == kFetchSessionRejected) {
    orders.clear();
    return result;
  }
  SortReportOrders(orders);
  return result;
}

void SortReportOrders(std::vector<OrderRecord>& orders) {
  // At or above the limit, the lines keep their fetch order.
  if (orders.size() >= kReportSortLimit) return;
  // The time texts share one fixed form, so text order is time order.
  std::stable_sort(orders.begin(), orders.end(), [](const OrderRecord& a, const OrderRecord& b) {
    // Comparing with > puts the newest first; stable_sort keeps lines of equal time in fetch
    // order.
    return a.create_time > b.create_time;
  });
}

std::string ReportCellText(const OrderRecord& order, int column) {
  switch (column) {
    case 0:
      return fmt::sprintf(" %s", order.create_time);
    case 1:
      // An order without a settle time shows " -".
      return order.settle_time.empty() ? std::string(" -") : order.settle_time;
    case 2:
      return order.title;
    case 3:
      return fmt::sprintf("  %s", order.order_no);
    case 4:
      return PayStatusLabel(order.pay_status);
    case 5:
      return fmt::sprintf("%.2f元", static_cast<double>(order.pay_fee));
    case 6:
      // The rate is printed as stored, and "%%" yields a literal percent sign.
      return fmt::sprintf("%.2f %%", static_cast<double>(order.comm_rate));
    case 7:
      return fmt::sprintf("%.2f元", static_cast<double>(order.commission));
    case 8:
      // With an ad zone name the cell shows the site and ad zone names; otherwise it shows their
      // ids joined by '_'.
      if (!order.adzone_name.empty()) {
        return fmt::sprintf("%s,%s", order.site_name, order.adzone_name);
      }
      return fmt::sprintf("%s_%s", order.site_id, order.adzone_id);
    default:
      return {};
  }
}

std::vector<std::string> ReportRow(const OrderRecord& order) {
  std::vector<std::string> row;
  row.reserve(kReportColumns);
  for (int column = 0; column < kReportColumns; ++column) {
    row.push_back(ReportCellText(order, column));
  }
  return row;
}

namespace {

// Paid, succeeded and settled orders are valid; settled ones are also counted
// on their own.
bool IsValidStatus(int32_t status) { return status == 3 || status == 12 || status == 14; }
bool IsSettledStatus(int32_t status) { return status == 3; }
bool IsInvalidStatus(int32_t status) { return status == 13; }

bool ShownUnder(ReportFilter filter, int32_t status) {
  switch (filter) {
    case ReportFilter::kAll:
      return true;
    case ReportFilter::kValid:
      return IsValidStatus(status);
    case ReportFilter::kInvalid:
      return IsInvalidStatus(status);
    case ReportFilter::kSettled:
      return IsSettledStatus(status);
  }
  // Reached only for a value outside the four enumerators, which shows nothing.
  return false;
}

}  // namespace

bool ReportOrderMatches(const OrderRecord& order, const std::string& keyword,
                        const std::string& pid) {
  if (!keyword.empty() && order.order_no.find(keyword) == std::string::npos &&
      order.title.find(keyword) == std::string::npos) {
    return false;
  }
  // The PID text must contain both ids, so with site id "22" and ad zone id "333" the text
  // "a_22_333" passes; an empty id always matches.
  if (!pid.empty() && (pid.find(order.site_id) == std::string::npos ||
                       pid.find(order.adzone_id) == std::string::npos)) {
    return false;
  }
  return true;
}

ReportSelection SelectReportOrders(const std::vector<OrderRecord>& orders,
                                   const std::string& keyword, const std::string& pid,
                                   ReportFilter filter, ReportDayTally* days) {
  ReportSelection selection;
  // Only kAll can show every matching order, so only then is the full size reserved.
  if (filter == ReportFilter::kAll) selection.shown.reserve(orders.size());
  for (size_t i = 0; i < orders.size(); ++i) {
    const OrderRecord& order = orders[i];
    if (!ReportOrderMatches(order, keyword, pid)) continue;
    // Counters take every match, whatever the filter, so they stay the same when the filter
    // changes.
    ++selection.all_count;
    int32_t status = order.pay_status;
    if (IsValidStatus(status)) {
      ++selection.valid_count;
      selection.valid_cents += CommissionCents(order);
      // Only valid matches reach the tally; settled status 3 is also valid, so those orders are
      // counted in both sums.
      if (days) days->Add(i);
    }
    if (IsInvalidStatus(status)) ++selection.invalid_count;
    if (IsSettledStatus(status)) {
      ++selection.settled_count;
      selection.settled_cents += CommissionCents(order);
    }
    if (ShownUnder(filter, status)) selection.shown.push_back(static_cast<uint32_t>(i));
  }
  return selection;
}

ReportSelection NarrowReportSelection(const std::vector<OrderRecord>& orders,
                                      const ReportSelection& all, ReportFilter filter) {
  ReportSelection selection;
  // Copies only the counter part; the shown positions are rebuilt below.
  static_cast<ReportCounters&>(selection) = all;
  if (filter == ReportFilter::kAll) {
    selection.shown = all.shown;
    return selection;
  }
  // Correct only when `all` was selected under kAll from these same orders, since its positions
  // index into them.
  for (uint32_t index : all.shown) {
    if (ShownUnder(filter, orders[index].pay_status)) selection.shown.push_back(index);
  }
  return selection;
}

int64_t CommissionCents(const OrderRecord& order) {
  // Rounds to the nearest cent, so a commission of 12.34 gives 1234.
  return std::llround(static_cast<double>(order.commission) * 100);
}

ReportList BuildReportList(const std::vector<OrderRecord>& orders, const std::string& keyword,
                           const std::string& pid, ReportFilter filter) {
  ReportSelection selection = SelectReportOrders(orders, keyword, pid, filter);
  ReportList list;
  static_cast<ReportCounters&>(list) = selection;
  list.rows.reserve(selection.shown.size());
  for (uint32_t index : selection.shown) list.rows.push_back(ReportRow(orders[index]));
  return list;
}

ReportDayTally::ReportDayTally(const std::vector<OrderRecord>& orders,
                               const std::string& start_date, const std::string& end_date)
    : orders_(orders) {
  // A text that does not parse as a time leaves the tally with no days, so Days returns nothing.
  if (ParseTime(start_date) <= 0 || ParseTime(end_date) <= 0) return;
  // The two dates may come in either order.
  std::string first = std::min(start_date, end_date);
  // The count is inclusive: equal dates give 1 day, and dates a week apart give 8.
  int64_t days = DaysBetween(first, std::max(start_date, end_date)) + 1;
  // The query allows a week; a range beyond a year is not a report range.
  if (days < 1 || days > 366) return;
  dates_.resize(static_cast<size_t>(days));
  for (size_t day = 0; day < dates_.size(); ++day) {
    dates_[day] = AddDaysText(first, static_cast<int64_t>(day)).substr(0, 10);
  }
  cents_.resize(dates_.size());
  // Every order starts as left out; only valid orders inside the range get a day below.
  day_of_.assign(orders.size(), -1);
  for (size_t i = 0; i < orders.size(); ++i) {
    if (!IsValidStatus(orders[i].pay_status)) continue;
    // Date texts share one fixed form, so text order is day order.
    std::string_view date = std::string_view(orders[i].create_time).substr(0, 10);
    // Binary search works because dates_ is built in ascending order; the index fits int16_t,
    // since there are at most 366 days.
    auto found = std::lower_bound(dates_.begin(), dates_.end(), date);
    if (found != dates_.end() && *found == date)
      day_of_[i] = static_cast<int16_t>(found - dates_.begin());
  }
}

void ReportDayTally::Add(size_t index) {
  // Left-out orders (invalid, out of range or no range) and out-of-bounds indexes add nothing.
  if (index >= day_of_.size() || day_of_[index] < 0) return;
  const OrderRecord& order = orders_[index];
  int64_t amount = CommissionCents(order);
  Cents& day = cents_[static_cast<size_t>(day_of_[index])];
  day.valid += amount;
  if (IsSettledStatus(order.pay_status)) day.settled += amount;
}

// Keeps dates_ and day_of_, so the tally can be refilled for a new filter without finding days
// again.
void ReportDayTally::Clear() { std::fill(cents_.begin(), cents_.end(), Cents{}); }

std::vector<ReportDay> ReportDayTally::Days() const {
  std::vector<ReportDay> result(cents_.size());
  for (size_t day = 0; day < cents_.size(); ++day) {
    result[day].date = dates_[day];
    result[day].valid_sum = static_cast<double>(cents_[day].valid) / 100;
    result[day].settled_sum = static_cast<double>(cents_[day].settled) / 100;
  }
  return result;
}

std::vector<ReportDay> ReportDailyCommission(const std::vector<OrderRecord>& orders,
                                             const std::string& keyword, const std::string& pid,
                                             const std::string& start_date,
                                             const std::string& end_date) {
  ReportDayTally tally(orders, start_date, end_date);
  // Every match is offered to the tally; Add drops the orders that are not valid or fall outside
  // the range.
  for (size_t i = 0; i < orders.size(); ++i) {
    if (ReportOrderMatches(orders[i], keyword, pid)) tally.Add(i);
  }
  return tally.Days();
}

std::string ReportCounters::AllText() const { return fmt::sprintf("%d 笔", all_count); }
std::string ReportCounters::InvalidText() const { return fmt::sprintf("%d 笔", invalid_count); }
std::string ReportCounters::ValidText() const {
  // Cents are shown as yuan with two decimals, so 1234 cents prints as 12.34.
  return fmt::sprintf("%d笔  %.2f元", valid_count, static_cast<double>(valid_cents) / 100);
}
std::string ReportCounters::SettledText() const {
  return fmt::sprintf("%d笔  %.2f元", settled_count, static_cast<double>(settled_cents) / 100);
}

}  // namespace velmora
