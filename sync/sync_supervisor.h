// The sync supervisor: what runs between sign-in and shutdown, in one place
// for the main window and velmora-sync. It owns the session loop's thread,
// the two sync threads and their SyncControl, and the lines the log sink gets
// when the authorization state changes. The main window's start and stop
// buttons call StartSync / StopSync and its 5-second timer CheckSessionState;
// `velmora-sync run` is Run, `once` is Once, `backfill N` is Backfill.
//
// Threads: every thread starts through the Env. The object is driven from one
// thread (the window thread, or velmora-sync's main thread); the threads it
// starts read the AppContext and write to the log sink. The Env and the log
// sink must outlive the supervisor; the destructor stops and joins
// everything it started.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/log_sink.h"
#include "platform/env.h"
#include "sync/sync_control.h"

namespace velmora {

// How a supervised run ended; velmora-sync turns it into its exit status.
enum class SyncOutcome {
  kOk,         // everything fetched and every batch accepted (or stopped cleanly)
  kFailed,     // a fetch or an upload batch failed
  kNoSession,  // no authorised session, or no affiliate member id
};

class SyncSupervisor {
 public:
  // The poll of the session state while waiting for a session, as the main
  // window's authorization timer runs.
  static constexpr uint32_t kSessionPollMs = 5000;

  SyncSupervisor(Env& env, LogSink& log);
  ~SyncSupervisor();
  SyncSupervisor(const SyncSupervisor&) = delete;
  SyncSupervisor& operator=(const SyncSupervisor&) = delete;

  SyncControl& control() { return control_; }

  // Starts the session loop (sync/session_loop.h) on its own thread, once.
  void StartSessionLoop();
  // Makes the session loop ask at once (after an authorization, or when the
  // shared-session mobile changed).
  void WakeSessionLoop();
  // Ends the session loop and waits for it.
  void StopSessionLoop();

  // Reads the session state; when it differs from the state seen at the last
  // call, logs the line of the new state ("联盟授权成功", "请登录联盟授权",
  // "从云端获取新的授权"). Returns the state.
  SessionState CheckSessionState();

  // One session query now, as the session loop's first turn does, then the
  // checks sync needs: kOk, or kNoSession with the reason logged.
  SyncOutcome RequireSession();

  // Switches sync on: both threads, each unless it is alive already.
  // Returns how many threads it started (0, 1 or 2).
  int StartSync();
  // Switches sync off: asks both threads to stop; they end once the step in
  // flight has finished. Does not wait.
  void StopSync();
  // Waits for the sync threads started so far to end.
  void JoinSync();

  // The session loop, a wait for an authorised session with a member id
  // (checked every kSessionPollMs, the state changes logged), then sync until
  // `stop` is signalled; then everything is stopped and joined. kNoSession
  // when the session holds no member id; kOk when stopped while waiting.
  SyncOutcome Run(Event& stop);

  // The real-time cycle (by creation, then by settlement time) and the 24-hour
  // sync, with their gate ticks set, on the calling thread.
  SyncOutcome Once();

  // The back-fill of `days` (0, 15 or 45) on the calling thread; 15 and 45
  // stamp their run as the back-fill thread does.
  SyncOutcome Backfill(int days);

 private:
  SyncOutcome Outcome() const;

  Env& env_;
  SyncControl control_;
  std::unique_ptr<Event> session_event_;
  std::unique_ptr<Event> session_stop_;
  std::thread session_thread_;
  std::vector<std::thread> sync_threads_;
  std::optional<SessionState> shown_state_;  // none before the first check
};

}  // namespace velmora
