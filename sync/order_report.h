// The order report: the orders of a short date range straight from the order
// API (both count types), and the list the report window shows of them: a
// keyword and PID filter, four counters that double as filters, and the row
// texts column by column. The report never touches the local order table.
//
// CheckReportQuery and BuildReportList are pure functions of their inputs (and
// the session state); QueryReportOrders blocks for the fetches and may run on
// any thread. Nothing here throws.
#pragma once

#include <cstdint>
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

// The four counters over the orders that pass the keyword and PID filters;
// they do not depend on which counter's orders are listed. Sums are kept in
// whole cents, so they are exact however many orders add up.
struct ReportCounters {
  int all_count = 0;
  int valid_count = 0;
  int64_t valid_cents = 0;
  int invalid_count = 0;
  int settled_count = 0;
  int64_t settled_cents = 0;
  // The four counter texts: all, valid, invalid, settled.
  std::string AllText() const;
  std::string ValidText() const;
  std::string InvalidText() const;
  std::string SettledText() const;
};

// What the list shows, as positions into the orders it was selected from, in
// their order; the window's table and the export read the orders through it,
// so a refresh builds no texts.
struct ReportSelection : ReportCounters {
  std::vector<uint32_t> shown;
};

struct ReportList : ReportCounters {
  std::vector<std::vector<std::string>> rows;  // kReportColumns texts each
};

// Whether an order passes the keyword (a part of the order number or the
// title) and PID (must contain both the site id and the ad zone id) filters.
// An empty keyword or PID filters nothing.
bool ReportOrderMatches(const OrderRecord& order, const std::string& keyword,
                        const std::string& pid);

class ReportDayTally;

// Applies the filters, counts, and picks the orders of `filter`. With `days`
// (made for the same orders), the orders that pass the filters are also added
// to it in the same pass.
ReportSelection SelectReportOrders(const std::vector<OrderRecord>& orders,
                                   const std::string& keyword, const std::string& pid,
                                   ReportFilter filter, ReportDayTally* days = nullptr);

// The selection of `filter` out of `all`, a selection of the same orders
// under ReportFilter::kAll: the same counters, without matching the keyword
// and PID again.
ReportSelection NarrowReportSelection(const std::vector<OrderRecord>& orders,
                                      const ReportSelection& all, ReportFilter filter);

// The same with the row texts of the picked orders.
ReportList BuildReportList(const std::vector<OrderRecord>& orders, const std::string& keyword,
                           const std::string& pid, ReportFilter filter);

// An order's commission in whole cents (the order API sends two decimals).
int64_t CommissionCents(const OrderRecord& order);

// Estimated commission of one day of the report's range: valid orders, and
// the settled part of them, in yuan.
struct ReportDay {
  std::string date;  // YYYY-MM-DD
  double valid_sum = 0;
  double settled_sum = 0;
};

// The estimated commission per calendar day from the earlier to the later of
// two dates (days without orders included), of the orders added, by creation
// day: orders that are not valid or were created outside the range are left
// out. Dates that are not dates, or a range of more than 366 days, give no
// days. Sums are taken in whole cents.
//
// Each order's day is found once, when the tally is made, so that adding the
// orders of every new filter costs little. The orders are borrowed: they must
// stay unchanged and alive while the tally is used.
class ReportDayTally {
 public:
  ReportDayTally(const std::vector<OrderRecord>& orders, const std::string& start_date,
                 const std::string& end_date);
  // Adds orders[index].
  void Add(size_t index);
  // Back to no orders added.
  void Clear();
  std::vector<ReportDay> Days() const;

 private:
  struct Cents {
    int64_t valid = 0;
    int64_t settled = 0;
  };
  const std::vector<OrderRecord>& orders_;
  std::vector<std::string> dates_;  // YYYY-MM-DD, one a day in order
  std::vector<int16_t> day_of_;     // per order: its day, or -1 when left out
  std::vector<Cents> cents_;
};

// The tally of the orders that pass the keyword and PID filters.
std::vector<ReportDay> ReportDailyCommission(const std::vector<OrderRecord>& orders,
                                             const std::string& keyword, const std::string& pid,
                                             const std::string& start_date,
                                             const std::string& end_date);

// The row texts of one order, and one of them (column 0 .. kReportColumns-1;
// empty for other columns).
std::vector<std::string> ReportRow(const OrderRecord& order);
std::string ReportCellText(const OrderRecord& order, int column);

}  // namespace velmora
