#include "sync/sync_control.h"

#include <chrono>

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
