#include "net/order_fetch.h"

#include <string.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/app_context.h"
#include "app/log_writer.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "common/sign.h"
#include "common/text.h"
#include "common/time_text.h"
#include "net/order_page.h"
#include "net/service_http.h"
#include "net/session_client.h"
#include "platform/env.h"

namespace velmora {
namespace {

constexpr int kMaxPagesPerWindow = 100;
constexpr int kPageSize = 100;
constexpr int kMaxDownloadAttempts = 5;
constexpr int kStepSeconds = 1200;
constexpr int kMaxRangeDays = 90;
constexpr size_t kMaxRangeLines = 200000;
// Lines one span may gather: a busy account brings about 200000 in 45 days, so
// only an order API that makes lines up ever gets here, and memory stays bounded.
constexpr size_t kMaxSpanLines = 500000;
// After this many pages in a row whose primary host gave no good answer, the
// fallback is asked first for kFallbackFirstMs, then the primary again: a
// down or slow primary otherwise costs up to 15 s on every page.
constexpr int kPagesBeforeFallbackFirst = 3;
constexpr uint32_t kFallbackFirstMs = 10 * 60 * 1000;

constexpr char kFutureStartMessage[] = "时间应当大于当前时间";

// memmem rather than std::string::find: result pages are tens of kilobytes and
// the searched words start with common letters.
bool Contains(const std::string& text, const char* part) {
  return memmem(text.data(), text.size(), part, std::strlen(part)) != nullptr;
}

bool StartTimeRefused(const ApiResult& result) {
  return Contains(result.detail, "invalid-parameter:start_time");
}

bool RateLimited(const ApiResult& result) {
  return Contains(result.detail, "accesscontrol.limited-by-api-access-count") ||
         Contains(result.detail, "isv.flow-overload");
}

int64_t NowSeconds(Env& env) { return TimeValueFromLocalTime(env.LocalNow()); }

// Drops what a layer appended from `first` on, when its last request says
// those lines must not count.
void DropFrom(std::vector<OrderRecord>& lines, size_t first) {
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

// Whether this page asks the fallback host first.
bool FallbackFirst(AppContext& app, uint32_t now) {
  AppContext::OrderHostChoice& choice = app.order_host_choice;
  std::lock_guard lock(choice.mutex);
  if (choice.fallback_first && now - choice.fallback_first_since >= kFallbackFirstMs) {
    choice.fallback_first = false;
    choice.pages_needing_fallback = 0;
  }
  return choice.fallback_first;
}

// Counts the pages in a row that the primary host did not answer well.
void NotePrimaryAnswer(AppContext& app, bool answered, uint32_t now) {
  AppContext::OrderHostChoice& choice = app.order_host_choice;
  bool switched = false;
  {
    std::lock_guard lock(choice.mutex);
    if (answered) {
      choice.pages_needing_fallback = 0;
    } else if (++choice.pages_needing_fallback >= kPagesBeforeFallbackFirst &&
               !choice.fallback_first) {
      choice.fallback_first = true;
      choice.fallback_first_since = now;
      switched = true;
    }
  }
  if (switched) {
    app.log->WriteError(FormatText("订单接口主服务器连续%d页无正常应答，之后%d分钟先访问备用服务器",
                                   kPagesBeforeFallbackFirst,
                                   static_cast<int>(kFallbackFirstMs / 60000)));
  }
}

// Whether a window's last page leaves the window without all its lines. A
// start time in the future is no failure: that window has no lines yet.
bool WindowFailed(const ApiResult& result) {
  return result.code != kFetchOk &&
         !(result.code == kFetchFailed && result.message == kFutureStartMessage);
}

// Pauses between requests: cut short by the run's stop event when there is one.
bool PauseFor(FetchRun* run, Env& env, uint32_t ms) {
  if (run) return run->Pause(env, ms);
  env.Sleep(ms);
  return true;
}

bool Stopping(FetchRun* run) { return run && run->Stopping(); }

}  // namespace

bool FetchRun::Stopping() {
  if (stop && stop->Wait(0)) stopped = true;
  return stopped;
}

bool FetchRun::Pause(Env& env, uint32_t ms) {
  if (!stop) {
    env.Sleep(ms);
    return true;
  }
  if (stop->Wait(ms)) stopped = true;
  return !stopped;
}

void FetchRun::NoteFailedWindow(const std::string& start_time, const ApiResult& result) {
  if (first_failed.empty()) {
    first_failed = start_time;
    first_failure = result.message.empty() ? FormatText("错误码%d", result.code) : result.message;
  }
  last_failed = start_time;
}

ApiResult GetScOrdersApi(const std::string& start_time, int page_no, int count_type,
                         const std::string& query_type, std::vector<OrderRecord>& lines,
                         FetchRun* run) {
  AppContext& app = App();
  Env& env = *app.env;
  if (NowSeconds(env) < ParseTime(start_time)) {
    return {kFetchFailed, kFutureStartMessage, ""};
  }

  // A copy, so a refresh on another thread cannot change the key between sign and body.
  std::string session_key = app.Session().session_key;
  std::string body = FormatText(
      "appkey=%s&user_id=%lld&token=%s&sign=%s&session_key=%s&start_time=%s&page_no=%d"
      "&order_query_type=%s&order_count_type=%d&ret_type=url",
      "velmora", app.user_id, app.token, OrderFetchSign(session_key, start_time), session_key,
      start_time, page_no, query_type, count_type);
  HttpClient client = ServiceHttpClient();
  HttpResponse reply;
  const bool fallback_first = FallbackFirst(app, env.TickCount());
  const std::string& first =
      fallback_first ? app.services.order_api_fallback : app.services.order_api;
  const std::string& second =
      fallback_first ? app.services.order_api : app.services.order_api_fallback;
  const bool first_answered =
      client.Post(reply, first + "/get-sc-orders", body) && reply.status == 200;
  if (!fallback_first) NotePrimaryAnswer(app, first_answered, env.TickCount());
  if (!first_answered) {
    if (!client.Post(reply, second + "/get-sc-orders", body)) {
      app.log->WriteOutput("GetScOrdersApi WTK_NET_ERROR");
      return {kFetchApiUnreachable, "访问KarvoAPI网络错误", ""};
    }
  }
  std::string address = AnsiToWide(reply.text);

  HttpResponse download;
  bool received = false;
  for (int attempt = 1; attempt <= kMaxDownloadAttempts; ++attempt) {
    received = client.Get(download, address);
    if (received && Contains(download.text, "{") && !Contains(download.text, "error_response")) {
      break;
    }
    if (received) app.log->WriteOutput(LogExcerpt(download.body));
    if (attempt < kMaxDownloadAttempts && !PauseFor(run, env, 1600 + env.TickCount() % 1000)) {
      break;
    }
  }
  if (!received) return {kFetchFailed, "访问阿里妈妈服务器网络错误", ""};
  return ParseOrderPage(download, count_type, lines);
}

ApiResult FetchOrderWindow(const std::string& start_time, int count_type,
                           const std::string& query_type, std::vector<OrderRecord>& lines,
                           FetchRun* run) {
  AppContext& app = App();
  Env& env = *app.env;
  ApiResult result;
  bool full_last_page = false;
  for (int page = 1; page <= kMaxPagesPerWindow; ++page) {
    // Pages go straight into `lines`: a back-fill passes hundreds of thousands
    // of lines through here, and every extra vector on the way moved them all.
    const size_t page_start = lines.size();
    if (Stopping(run)) break;
    result = GetScOrdersApi(start_time, page, count_type, query_type, lines, run);
    if (result.code == kFetchSessionRejected) {
      if (env.TickCount() - app.session_check_tick >= 1) RefreshSession();
      DropFrom(lines, page_start);
      result = GetScOrdersApi(start_time, page, count_type, query_type, lines, run);
      if (result.code == kFetchSessionRejected) {
        DropFrom(lines, page_start);
        app.set_session_state(SessionState::kNotAuthorised);
        break;
      }
    }
    full_last_page = lines.size() - page_start >= kPageSize;
    if (!full_last_page || !PauseFor(run, env, 10)) break;
  }
  // A window cut short by a stop did not fail; its caller knows it stopped.
  if (Stopping(run)) {
    result.failed_windows = 0;
    return result;
  }
  result.failed_windows = WindowFailed(result) ? 1 : 0;
  if (full_last_page && result.code == kFetchOk) {
    // No real account has this many orders in 20 minutes; the pages beyond
    // are not asked for, so the window did not arrive whole.
    app.log->WriteError(FormatText("GetScOrdersApi %s的订单超过%d页，该时段未取完", start_time,
                                   kMaxPagesPerWindow));
    result.failed_windows = 1;
    if (run) run->NoteFailedWindow(start_time, {kFetchFailed, "订单页数超过上限", ""});
  } else if (result.failed_windows > 0 && run) {
    run->NoteFailedWindow(start_time, result);
  }
  return result;
}

namespace {

// A span appended to `lines`, whose first `counted_from` lines are not the
// span's own and stay out of the count it prints.
ApiResult FetchSpanInto(const std::string& start, const std::string& end, int count_type,
                        const std::string& query_type, std::vector<OrderRecord>& lines,
                        size_t counted_from, const FetchDayDone& day_done, FetchRun* run) {
  Env& env = *App().env;
  std::string from = Contains(start, ":") ? start : start + " 00:00:00";
  std::string to = Contains(end, ":") ? end : end + " 23:59:59";
  DebugOutput(FormatText("获取%s到%s\n", from, to));
  int64_t end_seconds = ParseTime(to);
  ApiResult result;
  // AddSecondsText(from, offset) without reading `from` again at every step:
  // a back-fill takes thousands of steps and the local-time conversion shows.
  const int64_t from_seconds = ParseTime(from);
  const std::optional<LocalTime> from_local =
      from_seconds > 0 ? LocalTimeFromTimeValue(from_seconds) : std::nullopt;
  // The day of the steps so far, told to day_done once the steps move on.
  std::string day;
  auto tell_day = [&] {
    if (!day_done || day.empty()) return;
    int64_t left = (ParseTime(to.substr(0, 10)) - ParseTime(day)) / 86400;
    day_done(day, lines.size() - counted_from, left < 0 ? 0 : left);
  };
  int32_t failed_windows = 0;
  for (int64_t offset = 0;; offset += kStepSeconds) {
    if (!from_local) break;
    std::string step_start = DateTimeText(AddSeconds(*from_local, offset));
    int64_t step_seconds = ParseTime(step_start);
    if (step_seconds > end_seconds || step_seconds > NowSeconds(env)) break;
    if (step_start.compare(0, 10, day) != 0) {
      tell_day();
      day = step_start.substr(0, 10);
    }
    const size_t step_start_line = lines.size();
    if (Stopping(run)) break;
    result = FetchOrderWindow(step_start, count_type, query_type, lines, run);
    failed_windows += result.failed_windows;
    if (result.code == kFetchSessionRejected || StartTimeRefused(result)) {
      DropFrom(lines, step_start_line);
      break;
    }
    if (RateLimited(result) && !PauseFor(run, env, 3000 + env.TickCount() % 3000)) break;
    if (lines.size() - counted_from >= kMaxSpanLines) {
      App().log->WriteError(FormatText("获取%s到%s的订单超过%d条，停止获取", from, to,
                                       static_cast<int>(kMaxSpanLines)));
      ++failed_windows;
      if (run) run->NoteFailedWindow(step_start, {kFetchFailed, "订单条数超过上限", ""});
      break;
    }
    if (!PauseFor(run, env, 10)) break;
  }
  tell_day();
  result.failed_windows = failed_windows;
  DebugOutput(FormatText("%s-%s共获取到%d个订单\n", from, to,
                         static_cast<int>(lines.size() - counted_from)));
  return result;
}

}  // namespace

ApiResult FetchOrderSpan(const std::string& start, const std::string& end, int count_type,
                         const std::string& query_type, std::vector<OrderRecord>& lines,
                         const FetchDayDone& day_done, FetchRun* run) {
  return FetchSpanInto(start, end, count_type, query_type, lines, 0, day_done, run);
}

ApiResult FetchOrderRange(const std::string& start_date, const std::string& end_date,
                          int count_type, const std::string& query_type,
                          std::vector<OrderRecord>& lines, const FetchDayDone& day_done,
                          FetchRun* run) {
  Env& env = *App().env;
  uint32_t start_tick = env.TickCount();
  const size_t first_line = lines.size();
  ApiResult result;
  int64_t end_seconds = ParseTime(end_date);
  int64_t span = end_seconds - ParseTime(start_date);
  int64_t days = span < 0 ? 0 : span / 86400 + 1;
  if (days > kMaxRangeDays) days = kMaxRangeDays;
  int32_t failed_windows = 0;
  for (int64_t i = 0; i < days; ++i) {
    std::string day = AddDaysText(start_date, i);
    day = day.substr(0, day.find(' '));
    if (day.empty()) continue;
    int64_t day_seconds = ParseTime(day);
    if (day_seconds > end_seconds || day_seconds > NowSeconds(env)) break;
    const size_t day_start_line = lines.size();
    if (Stopping(run)) break;
    result = FetchSpanInto(day + " 00:00:00", day + " 23:59:59", count_type, query_type, lines,
                           day_start_line, nullptr, run);
    failed_windows += result.failed_windows;
    if (result.code == kFetchSessionRejected || StartTimeRefused(result)) {
      DropFrom(lines, day_start_line);
      break;
    }
    if (Stopping(run)) break;
    if (day_done) day_done(day, lines.size() - first_line, days - i - 1);
    if (RateLimited(result) && !PauseFor(run, env, 3000 + env.TickCount() % 3000)) break;
    if (lines.size() >= kMaxRangeLines) {
      DebugOutput("月订单数大于20万直接跳出\n");
      break;
    }
    if (!PauseFor(run, env, 10)) break;
  }
  result.failed_windows = failed_windows;
  DebugOutput(FormatText("%s到%s共获取到%d个订单，耗时:%ld分钟\n", start_date, end_date,
                         static_cast<int>(lines.size()),
                         static_cast<long>((env.TickCount() - start_tick) / 60000)));
  return result;
}

ApiResult FetchBothCountTypes(const FetchOfCountType& fetch, std::vector<OrderRecord>& lines) {
  ApiResult first = fetch(1, lines);
  if (first.code == kFetchSessionRejected) return first;
  std::vector<OrderRecord> second;
  ApiResult result = fetch(2, second);
  lines.insert(lines.end(), std::make_move_iterator(second.begin()),
               std::make_move_iterator(second.end()));
  result.failed_windows += first.failed_windows;
  return result;
}

}  // namespace velmora
