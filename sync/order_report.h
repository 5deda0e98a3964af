// The order report: the orders of a short date range straight from the order
// API (both count types), and the list the report window shows of them: a
// keyword and PID filter, four counters that double as filters, and the row
// texts column by column. The report never touches the local order table.
//
// CheckReportQuery and BuildReportList are pure functions of their inputs (and
// the session state); QueryReportOrders blocks for the fetches and may run on
// any thread. Nothing here throws.
#pragma once

#include <string>
#include <vector>

#include "net/api_result.h"
#include "orders/order_record.h"
#include "platform/env.h"

namespace velmora {

// Why a query may not start: the message box title and text the report
// window shows. `ok` is true when the query may run.
struct ReportCheck {
  bool ok = true;
  std::string title;
  std::string text;
};

// The checks before a query, in the window's order: an authorised session,
// a start date at most 90 whole days back, a range of at most 7 whole days.
ReportCheck CheckReportQuery(Env& env, const std::string& start_date, const std::string& end_date);

// Fetches [start_date, end_date] by creation time with count type 1 and then
// 2 into `orders` (emptied first); when fewer than kReportSortLimit lines
// arrived they are sorted stably by creation time, newest first. Returns the
// first fetch's result when it rejected the session (code 5; `orders` is then
// empty), otherwise the second fetch's result.
inline constexpr size_t kReportSortLimit = 30000;
ApiResult QueryReportOrders(const std::string& start_date, const std::string& end_date,
                            std::vector<OrderRecord>& orders);

// The order the report lists fetched lines in: newest creation time first,
// lines of equal time in fetch order; kReportSortLimit lines or more stay in
// fetch order (sorting them would keep the window waiting).
void SortReportOrders(std::vector<OrderRecord>& orders);

// Which counter's orders the list shows.
enum class ReportFilter { kAll = 1, kValid = 2, kInvalid = 3, kSettled = 4 };

// Columns of one list row.
inline constexpr int kReportColumns = 9;
extern const char* const kReportHeaders[kReportColumns];

struct ReportList {
  std::vector<std::vector<std::string>> rows;  // kReportColumns texts each
  int all_count = 0;
  int valid_count = 0;
  float valid_sum = 0;
  int invalid_count = 0;
  int settled_count = 0;
  float settled_sum = 0;
  // The four counter texts: all, valid, invalid, settled.
  std::string AllText() const;
  std::string ValidText() const;
  std::string InvalidText() const;
  std::string SettledText() const;
};

// Applies the keyword (order number or title) and PID (must contain both the
// site id and the ad zone id) filters, counts, and builds the rows of
// `filter`, in the order of `orders`. An empty keyword or PID filters nothing.
ReportList BuildReportList(const std::vector<OrderRecord>& orders, const std::string& keyword,
                           const std::string& pid, ReportFilter filter);

// The row texts of one order.
std::vector<std::string> ReportRow(const OrderRecord& order);

}  // namespace velmora
