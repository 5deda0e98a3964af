#include "sync/backfill.h"

#include <optional>

#include "app/app_context.h"
#include "app/settings.h"
#include "common/time_text.h"
#include "net/order_fetch.h"
#include "platform/registry_file.h"
#include "sync/upload_batches.h"

namespace velmora {

namespace {

constexpr uint32_t kRetryGateMs = 3600000;  // 1 hour
constexpr uint32_t kPauseAfterDaySyncMs = 30000;
constexpr uint32_t kPauseAfterBackfillMs = 60000;
constexpr uint32_t kStopWaitMs = 60000;

const char* StampName(int days) { return days == 45 ? kStamp45Name : kStamp15Name; }

// The 15- or 45-day step of one thread turn.
void RunLongBackfillIfDue(SyncControl& control, int days, std::atomic<uint32_t>& gate_tick,
                          double threshold_minutes) {
  if (!GateOpen(control.env, gate_tick, kRetryGateMs)) return;
  std::string began_at = NowText(control.env, 0);
  std::string stamp = RegistryReadText(kBackfillKey, StampName(days)).text;
  // Minutes with their fraction: 864 and a half minutes are past 864. An empty
  // or unreadable stamp parses as the epoch or earlier, so the run is due.
  double minutes = static_cast<double>(ParseTime(began_at) - ParseTime(stamp)) / 60.0;
  // A stamp in the future (the clock was set back) says nothing about when
  // the last run was: the run is due, or it would wait until the clock caught up.
  if (!(minutes > threshold_minutes) && minutes >= 0) return;
  gate_tick = GateTickNow(control.env);
  int fetched = SyncDateRangeStamped(control, days, began_at);
  if (StopRequested(control)) {
    // Not done: the next start runs it at once, as StopSync arranges.
    gate_tick = 0;
    return;
  }
  if (control.after_pass)
    control.after_pass(days == 45 ? SyncPass::kBackfill45 : SyncPass::kBackfill15);
  if (fetched > 0) PauseUnlessStopped(control, kPauseAfterBackfillMs);
}

}  // namespace

int BackfillThread(SyncControl& control) {
  control.backfill_running = 1;
  for (;;) {
    // Each step begins only while no stop was asked for.
    if (GateOpen(control.env, control.day_sync_tick, kDaySyncIntervalMs)) {
      SyncDateRange(control, 0);
      // A stopped pass is not done: the next start runs it at once.
      if (StopRequested(control)) break;
      control.day_sync_tick = GateTickNow(control.env);
      if (control.after_pass) control.after_pass(SyncPass::kDay);
      if (!PauseUnlessStopped(control, kPauseAfterDaySyncMs)) break;
    }
    if (StopRequested(control)) break;
    RunLongBackfillIfDue(control, 15, control.backfill15_tick, kBackfill15Minutes);
    if (StopRequested(control)) break;
    RunLongBackfillIfDue(control, 45, control.backfill45_tick, kBackfill45Minutes);
    if (control.stop_event->Wait(kStopWaitMs)) break;
  }
  control.backfill_running = 0;
  return 1;
}

int SyncDateRangeStamped(SyncControl& control, int days, const std::string& began_at) {
  const int failures_before = control.Failures();
  int fetched = SyncDateRange(control, days);
  if (control.Failures() != failures_before) {
    // Lines of this period may be missing upstream: the next turn must run
    // it again rather than skip it for days.
    control.log.AddLog("%d天补传未全部完成（获取、上传或保存失败），不记录本次补传时间", days);
    return fetched;
  }
  if (StopRequested(control)) {
    control.log.AddLog("%d天补传被停止，不记录本次补传时间", days);
    return fetched;
  }
  if (fetched > 0 &&
      RegistryWriteText(kBackfillKey, StampName(days), began_at) != kRegistrySuccess) {
    // The period would be fetched again at every turn, unnoticed.
    ++control.failed_store_calls;
    control.log.AddLog("无法记录%d天补传时间：注册表文件%s写入失败", days, RegistryFilePath());
  }
  return fetched;
}

int SyncDateRange(SyncControl& control, int days) {
  if (App().session_state() != SessionState::kAuthorised) {
    control.log.AddLog("您还未登录联盟授权，无法获取订单数据");
    return 0;
  }
  WriteOutputLog("准备获取订单api");
  std::string start, end;
  if (days == 0) {
    start = NowText(control.env, -86400);
    end = NowText(control.env, 0);
  } else {
    start = TodayText(control.env, -static_cast<int64_t>(days) * 86400);
    end = TodayText(control.env, 0);
  }
  control.log.AddLog("准备获取 %s到%s 的订单数据", start, end);

  std::vector<OrderRecord> lines;
  ApiResult result;
  FetchRun run = NewFetchRun(control);
  {
    PhaseTimer timer(control.phase_times.fetch_ns);
    // Each range is fetched twice (count types 1 and 2); the lines say which.
    auto days_of = [&](int round) -> FetchDayDone {
      if (!control.log_fetch_days) return nullptr;
      return [&control, round](const std::string& day, size_t so_far, int64_t left) {
        control.log.AddLog("获取订单(%d/2)：%s 已获取，累计%d条，还剩%d天", round, day,
                           static_cast<int>(so_far), static_cast<int>(left));
      };
    };
    // Count type 1 over a longer range goes day by day, as the range allows.
    result = FetchBothCountTypes(
        [&](int count_type, std::vector<OrderRecord>& into) {
          if (days != 0 && count_type == 1) {
            return FetchOrderRange(start, end, 1, "create_time", into, days_of(1), &run);
          }
          return FetchOrderSpan(start, end, count_type, "create_time", into, days_of(count_type),
                                &run);
        },
        lines);
  }
  if (result.code == kFetchSessionRejected) {
    control.log.AddLog("联盟授权无效，请重新登录联盟授权");
    return 0;
  }
  // What a stopped fetch brought is not uploaded: no step begins after a stop.
  if (run.stopped) return 0;
  const bool whole = NoteFetchFailures(control, run, result.failed_windows, "");

  std::optional<PhaseTimer> merge_timer(std::in_place, control.phase_times.merge_diff_ns);
  CleanOrderTexts(lines);
  int fetched = static_cast<int>(lines.size());
  control.log.AddLog("从淘宝联盟获取到%d条订单数据", fetched);
  if (fetched == 0) {
    merge_timer.reset();
    // After a failed fetch, no lines says nothing about the period.
    if (whole) control.log.AddLog("该日期内无订单数据");
    return 0;
  }

  WriteOutputLog("准备合并订单数据");
  std::vector<OrderRecord> merged =
      MergeOrderLines(std::move(lines), App().Session().alimama_member_id);
  merge_timer.reset();
  control.log.AddLog("合并后为%d条订单数据", static_cast<int>(merged.size()));

  WriteOutputLog("准备读取数据库");
  std::vector<OrderRecord> stored;
  {
    PhaseTimer timer(control.phase_times.store_ns);
    OrderTable& store = *App().order_store;
    if (!store.SelectDataFromDB(App().user_id, stored, start + " 00:00:00", end + " 23:59:59")) {
      // Without the stored lines every fetched line would look new and be
      // sent again; nothing is uploaded until the table can be read.
      NoteStoreFailure(control, store, "读取");
      return 0;
    }
  }
  control.log.AddLog("从数据库查询到旧订单数据%d条", static_cast<int>(stored.size()));
  control.log.AddLog("开始对比订单数据是否有变化");
  WriteOutputLog("准备对比订单数据");

  merge_timer.emplace(control.phase_times.merge_diff_ns);
  std::vector<OrderRecord> changed = DiffOrderLines(stored, std::move(merged));
  stored = {};
  merge_timer.reset();
  if (changed.empty()) {
    control.log.AddLog("对比结果：没有新增或变更的订单数据");
  } else {
    control.log.AddLog("对比结果:有%d条订单数据新增或变更状态", static_cast<int>(changed.size()));
  }
  UploadInBatches(control, std::move(changed), kDateRangeTexts);
  return fetched;
}

}  // namespace velmora
