// The state the two sync threads share with whoever switches sync on and off:
// the stop event, the two "thread alive" flags and the four gate ticks. The
// main window owns one of these; velmora-sync owns one for its run. It also
// carries the Env every wait goes through and the log sink every progress
// line goes to.
//
// The Env must be App().env: the service clients the threads call pause
// through that one.
//
// Thread safety: the flags and ticks are atomics, so the sync threads, the
// owner's thread and the starter may read and write them at any time. The
// referenced Env and LogSink must outlive every thread started on this object;
// the object itself must outlive those threads too (StopSync does not wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/log_sink.h"
#include "net/order_fetch.h"
#include "platform/env.h"

namespace velmora {

// Real time spent in each step of the sync paths, summed over every run on one
// control object; what a benchmark reads to tell where the time goes.
struct SyncPhaseTimes {
  std::atomic<int64_t> fetch_ns{0};       // order API requests and parsing
  std::atomic<int64_t> merge_diff_ns{0};  // clean-up, merge and comparison
  std::atomic<int64_t> upload_ns{0};      // batch JSON and the upload requests
  std::atomic<int64_t> store_ns{0};       // reading and saving the order table
};

// Adds the real time from construction to destruction to one phase counter.
class PhaseTimer {
 public:
  explicit PhaseTimer(std::atomic<int64_t>& sink);
  ~PhaseTimer();
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  std::atomic<int64_t>& sink_;
  int64_t start_ns_;
};

// The passes of the two sync threads.
enum class SyncPass { kRealtime, kDay, kBackfill15, kBackfill45 };

struct SyncControl {
  SyncControl(Env& env_ref, LogSink& log_ref);

  Env& env;
  LogSink& log;

  // Manual reset; signalled = the threads are asked to stop at their next wait.
  std::unique_ptr<Event> stop_event;
  std::atomic<uint8_t> backfill_running{0};
  std::atomic<uint8_t> realtime_running{0};
  // Tick counts (Env::TickCount) of the last run of each kind; 0 = none yet.
  std::atomic<uint32_t> realtime_tick{0};
  std::atomic<uint32_t> day_sync_tick{0};
  std::atomic<uint32_t> backfill15_tick{0};
  std::atomic<uint32_t> backfill45_tick{0};

  // Upload batches the partner system refused or never answered, over the
  // life of this object; velmora-sync turns a non-zero count into a failure.
  std::atomic<int> failed_batches{0};
  // Order windows whose fetch did not bring all their lines (ApiResult
  // failed_windows), and reads or saves of the order table that failed; both
  // also fail a run and keep its back-fill stamp unwritten.
  std::atomic<int> failed_fetches{0};
  std::atomic<int> failed_store_calls{0};

  // Failures of every kind so far; a run whose count did not move did all of
  // its work.
  int Failures() const { return failed_batches + failed_fetches + failed_store_calls; }
  SyncPhaseTimes phase_times;

  // Called after the partner system accepted a batch and before the batch is
  // saved locally. Empty in normal runs; velmora-sync wires a crash hook to it
  // so tests can kill the process at exactly that point.
  std::function<void()> after_upload_accepted;

  // Whether the date-range syncs log one line per fetched day (lines so far,
  // days left). velmora-sync turns it on so a long back-fill is never silent;
  // the main window's log list keeps its own lines.
  bool log_fetch_days = false;

  // Called on the sync thread after each finished pass: the real-time cycle,
  // the 24-hour sync, or the 15- or 45-day back-fill. Empty in the main
  // window; velmora-sync says when the next pass is due.
  std::function<void(SyncPass pass)> after_pass;
};

// Whether the control's stop event is signalled: no new fetch, upload or
// back-fill step may begin.
bool StopRequested(SyncControl& control);

// Waits `ms` on the stop event; false when it was signalled meanwhile.
bool PauseUnlessStopped(SyncControl& control, uint32_t ms);

// The fetch state for one step of a sync thread: honours the stop event.
FetchRun NewFetchRun(SyncControl& control);

// After a step's fetches: adds the windows that did not arrive whole to
// control.failed_fetches and logs their period with `prefix` (the thread's
// log prefix, or ""). Returns whether every window arrived.
bool NoteFetchFailures(SyncControl& control, const FetchRun& run, int32_t failed_windows,
                       const char* prefix);

// One line to the output log file (not the log sink), as every sync path
// writes its progress.
void WriteOutputLog(const std::string& message);

// Switches sync on: resets the stop event and starts the back-fill thread and
// then the real-time thread through the Env, each only if it is not alive
// already. Returns the threads it started; the caller joins or detaches them.
std::vector<std::thread> StartSync(SyncControl& control);

// Switches sync off: clears the three back-fill gate ticks (not realtime_tick)
// and signals the stop event. Does not wait; the threads end at their next
// wait.
void StopSync(SyncControl& control);

// The tick count now, never 0: 0 means "never ran" in the gate ticks.
uint32_t GateTickNow(Env& env);

// Whether a step whose last run is `gate_tick` (0 = never) is due again:
// more than `interval_ms` have passed, counted across tick wrap-around.
bool GateOpen(Env& env, uint32_t gate_tick, uint32_t interval_ms);

}  // namespace velmora
