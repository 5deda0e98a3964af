#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/api_result.h"
#include "orders/order_record.h"
#include "platform/env.h"

namespace velmora {

// What the fetches of one sync step share with their caller: the stop event
// they honour and which windows failed, for the caller's log line. Used by
// one thread at a time.
struct FetchRun {
  Event* stop = nullptr;      // signalled: no further request or pause begins
  bool stopped = false;       // the fetch ended early because of `stop`
  std::string first_failed;   // start time of the first window that failed
  std::string last_failed;    // start time of the last one
  std::string first_failure;  // what went wrong with the first

  // Whether `stop` is signalled; notes it in `stopped`.
  bool Stopping();
  // Waits `ms` on `stop` (a plain Env sleep without one); false when the
  // wait ended because of `stop`.
  bool Pause(Env& env, uint32_t ms);
  // Remembers the period of a window that did not arrive whole (they are
  // counted in ApiResult::failed_windows).
  void NoteFailedWindow(const std::string& start_time, const ApiResult& result);
};

// Client of the Karvo order API, which relays the affiliate platform's order
// query: one page of the orders whose query-type time lies in the 20 minutes
// after a start time, and three layers above it (all pages of a window, all
// 20-minute steps of a span, all days of a range). Every call blocks on the
// caller's thread; pauses go through App().env, so a fake Env runs them in
// virtual time. Calls may run on several threads at once; they read the
// account and session fields of App() and write only App().session_state.
//
// Arguments: times are "YYYY-MM-DD HH:MM:SS" local texts (a span or a range
// also takes bare dates); `count_type` is 1 or 2 (2 computes the commission
// from rate and amount); `query_type` is "create_time" or "settle_time".
// Fetched lines are appended to `lines` in fetch order.
//
// Codes of a page: 0 success ("获取订单数据成功", or "该时间无任何订单" for a
// page without an order array); 1 start time in the future or the result
// download got no reply; 2 neither order API base answered; 3 the result is
// not a JSON object; 4 the result lacks the order response (detail
// "sub_code:%s sub_msg:%s" from the platform's error); 5 the platform rejected
// the session. Each layer returns the result of its last request, with
// `failed_windows` summed over all its windows.
//
// Bounds: 100 pages a window (a window whose 100th page is still full is
// logged and counts as failed), 500000 lines a span (logged; the span stops
// and counts a failed window), 90 days and 200000 lines a range. After three
// pages in a row that the primary order API did not answer with status 200,
// pages ask the fallback first for ten minutes (Env ticks), then the primary
// again.

// Told after each whole day a span or range has fetched: the day
// ("YYYY-MM-DD"), the lines the call has fetched so far and the days still to
// come. Runs on the fetching thread; empty = nobody is told.
using FetchDayDone =
    std::function<void(const std::string& day, size_t lines_so_far, int64_t days_left)>;

// One page: posts the query, downloads the prepared result (at most five
// attempts) and converts its orders.
ApiResult GetScOrdersApi(const std::string& start_time, int page_no, int count_type,
                         const std::string& query_type, std::vector<OrderRecord>& lines,
                         FetchRun* run = nullptr);

// All pages of one start time (at most 100). A rejected session is refreshed
// once and the page asked again; rejected again, App().session_state becomes
// 2 and that page's lines are dropped.
ApiResult FetchOrderWindow(const std::string& start_time, int count_type,
                           const std::string& query_type, std::vector<OrderRecord>& lines,
                           FetchRun* run = nullptr);

// All 20-minute steps from `start` to `end`, never past the current time.
// Stops on a rejected session or a refused start time; a rate-limit detail
// costs a pause of 3 to 6 s.
ApiResult FetchOrderSpan(const std::string& start, const std::string& end, int count_type,
                         const std::string& query_type, std::vector<OrderRecord>& lines,
                         const FetchDayDone& day_done = nullptr, FetchRun* run = nullptr);

// All days from `start_date` to `end_date`, at most 90 days and 200000 lines.
ApiResult FetchOrderRange(const std::string& start_date, const std::string& end_date,
                          int count_type, const std::string& query_type,
                          std::vector<OrderRecord>& lines, const FetchDayDone& day_done = nullptr,
                          FetchRun* run = nullptr);

// One fetch per count type, 1 then 2, each given as `fetch(count_type, into)`;
// the lines of both are appended to `lines`, type 1 first. A session rejected
// in the first skips the second. Returns the last result, with the failed
// windows of both added up.
using FetchOfCountType = std::function<ApiResult(int count_type, std::vector<OrderRecord>& into)>;
ApiResult FetchBothCountTypes(const FetchOfCountType& fetch, std::vector<OrderRecord>& lines);

}  // namespace velmora
