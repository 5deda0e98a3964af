#include "sync/sync_control.h"

#include <chrono>

#include "app/app_context.h"
#include "common/time_text.h"
#include "sync/backfill.h"
#include "sync/realtime_sync.h"

namespace velmora {

namespace {

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Measures work, not schedule: a steady clock rather than the Env, whose fake
// stands still while a thread computes.
PhaseTimer::PhaseTimer(std::atomic<int64_t>& sink) : sink_(sink), start_ns_(SteadyNowNs()) {}
PhaseTimer::~PhaseTimer() { sink_ += SteadyNowNs() - start_ns_; }

SyncControl::SyncControl(Env& env_ref, LogSink& log_ref)
    : env(env_ref), log(log_ref), stop_event(env_ref.NewEvent(true, false)) {}

bool StopRequested(SyncControl& control) { return control.stop_event->Wait(0); }

bool PauseUnlessStopped(SyncControl& control, uint32_t ms) { return !control.stop_event->Wait(ms); }

FetchRun NewFetchRun(SyncControl& control) {
  FetchRun run;
  run.stop = control.stop_event.get();
  return run;
}

bool NoteFetchFailures(SyncControl& control, const FetchRun& run, int32_t failed_windows,
                       const char* prefix) {
  if (failed_windows <= 0) return true;
  control.failed_fetches += failed_windows;
  if (run.first_failed.empty()) {
    control.log.AddLog("%s获取订单数据失败，有%d个时段未取到，稍后重试", prefix,
                       static_cast<int>(failed_windows));
    return false;
  }
  // A window is the 20 minutes after its start time.
  control.log.AddLog("%s获取%s到%s之间的订单数据失败（%s），有%d个时段未取到，稍后重试", prefix,
                     run.first_failed, AddSecondsText(run.last_failed, 1200), run.first_failure,
                     static_cast<int>(failed_windows));
  return false;
}

void WriteOutputLog(const std::string& message) { App().log->WriteOutput(message); }

std::vector<std::thread> StartSync(SyncControl& control) {
  std::vector<std::thread> started;
  control.stop_event->Reset();
  // The flag is claimed here rather than only on thread entry, so a second
  // start before the first thread got going cannot start a second thread.
  uint8_t idle = 0;
  if (control.backfill_running.compare_exchange_strong(idle, 1)) {
    started.push_back(control.env.StartThread([&control] { BackfillThread(control); }));
  }
  idle = 0;
  if (control.realtime_running.compare_exchange_strong(idle, 1)) {
    started.push_back(control.env.StartThread([&control] { RealtimeSyncThread(control); }));
  }
  return started;
}

void StopSync(SyncControl& control) {
  control.day_sync_tick = 0;
  control.backfill15_tick = 0;
  control.backfill45_tick = 0;
  control.stop_event->Set();
}

uint32_t GateTickNow(Env& env) {
  uint32_t tick = env.TickCount();
  return tick == 0 ? 1 : tick;
}

bool GateOpen(Env& env, uint32_t gate_tick, uint32_t interval_ms) {
  return gate_tick == 0 || static_cast<uint32_t>(env.TickCount() - gate_tick) > interval_ms;
}

}  // namespace velmora
