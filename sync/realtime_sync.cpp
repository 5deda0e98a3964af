/*
 * Runs the real-time sync thread and its single pass. Each time the realtime_tick gate opens, the
 * thread syncs the last 20 minutes by creation time and then by settlement time, stamps the tick,
 * calls after_pass and pauses. SyncRecentWindow checks the session, fetches both count types
 * through one stop-aware FetchRun, counts failed windows, then cleans, merges and uploads. The
 * stop event ends the thread at either wait.
 */
#include "sync/realtime_sync.h"

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/order_fetch.h"

namespace velmora {

namespace {

// After a cycle the thread waits 30 s and then up to 60 s more before it checks the gate again.
constexpr uint32_t kPauseAfterCycleMs = 30000;
constexpr uint32_t kStopWaitMs = 60000;

}  // namespace

int RealtimeSyncThread(SyncControl& control) {
  control.realtime_running = 1;
  for (;;) {
    if (GateOpen(control.env, control.realtime_tick, kCycleIntervalMs)) {
      SyncRecentWindow(control, "create_time");
      // A stop during the creation-time pass skips the settlement-time pass.
      if (!StopRequested(control)) SyncRecentWindow(control, "settle_time");
      // Stamped after both passes, so the 18 minutes count from the end of a cycle.
      control.realtime_tick = GateTickNow(control.env);
      if (control.after_pass) control.after_pass(SyncPass::kRealtime);
      if (!PauseUnlessStopped(control, kPauseAfterCycleMs)) break;
    }
    if (control.stop_event->Wait(kStopWaitMs)) break;
  }
  control.realtime_running = 0;
  return 1;
}

int SyncRecentWindow(SyncControl& control, const std::string& query_type) {
  if (App().session_state() != SessionState::kAuthorised) {
    control.log.AddLog("    [实时线程]您还未登录联盟授权，无法获取订单数据");
    return 0;
  }
  // 1200 seconds back: the window is the 20 minutes before now.
  std::string start = NowText(control.env, -1200);
  control.log.AddLog("    [实时线程]准备获取 %s 后20分钟的订单数据(%s)", start, query_type);
  WriteOutputLog("    [实时线程]准备获取订单api");

  std::vector<OrderRecord> lines;
  FetchRun run = NewFetchRun(control);
  ApiResult result = FetchBothCountTypes(
      [&](int count_type, std::vector<OrderRecord>& into) {
        return FetchOrderWindow(start, count_type, query_type, into, &run);
      },
      lines);
  // A rejected session returns without adding to failed_fetches.
  if (result.code == kFetchSessionRejected) {
    control.log.AddLog("    [实时线程]联盟授权无效，请重新登录联盟授权");
    return 0;
  }
  // What a stopped fetch brought is not uploaded: no step begins after a stop.
  if (run.stopped) return 0;
  // False when any window failed; those windows are already counted in control.failed_fetches.
  const bool whole = NoteFetchFailures(control, run, result.failed_windows, "    [实时线程]");

  CleanOrderTexts(lines);
  int fetched = static_cast<int>(lines.size());
  control.log.AddLog("    [实时线程]从淘宝联盟获取到%s的%d条订单数据", start, fetched);
  if (fetched == 0) {
    // After a failed fetch, no lines says nothing about new orders.
    if (whole) control.log.AddLog("    [实时线程]该时间%s内无新订单数据", start);
    return 0;
  }

  WriteOutputLog("    [实时线程]准备合并订单数据");
  std::vector<OrderRecord> merged =
      MergeOrderLines(std::move(lines), App().Session().alimama_member_id);
  control.log.AddLog("    [实时线程]合并后为%d条订单数据", static_cast<int>(merged.size()));
  if (!merged.empty()) UploadInBatches(control, std::move(merged), kRealtimeTexts);
  return fetched;
}

}  // namespace velmora
