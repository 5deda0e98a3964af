/*
 * Owns one SyncControl, the session-loop thread with its two events, and every sync thread it
 * starts. Run starts the session loop, polls until a session with a member id is held or stop is
 * signalled, then runs sync until stop and tears it all down. Once and Backfill run passes on the
 * calling thread and judge them by the control's failure counters.
 */
#include "sync/sync_supervisor.h"

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/session_client.h"
#include "sync/backfill.h"
#include "sync/realtime_sync.h"
#include "sync/session_loop.h"

namespace velmora {

SyncSupervisor::SyncSupervisor(Env& env, LogSink& log)
    : env_(env),
      control_(env, log),
      session_event_(env.NewEvent(false, false)),
      session_stop_(env.NewEvent(true, false)) {}

SyncSupervisor::~SyncSupervisor() {
  // The sync threads end only on the stop event, so it is set before joining.
  StopSync();
  JoinSync();
  StopSessionLoop();
}

void SyncSupervisor::StartSessionLoop() {
  // At most one session thread; a second call while it runs does nothing.
  if (session_thread_.joinable()) return;
  // A previous stop left this manual-reset event signalled, which would end the new loop at once.
  session_stop_->Reset();
  session_thread_ = env_.StartThread([this] { SessionLoop(*session_event_, *session_stop_); });
}

void SyncSupervisor::WakeSessionLoop() { session_event_->Set(); }

void SyncSupervisor::StopSessionLoop() {
  if (!session_thread_.joinable()) return;
  velmora::StopSessionLoop(*session_event_, *session_stop_);
  env_.JoinThread(session_thread_);
}

SessionState SyncSupervisor::CheckSessionState() {
  const SessionState state = App().session_state();
  // Logs only a change of state, not every poll.
  if (state != shown_state_) {
    shown_state_ = state;
    control_.log.AddLogLine(state == SessionState::kAuthorised      ? "联盟授权成功"
                            : state == SessionState::kNotAuthorised ? "请登录联盟授权"
                                                                    : "从云端获取新的授权");
  }
  return state;
}

SyncOutcome SyncSupervisor::RequireSession() {
  // Refreshes on the calling thread and waits for the result before checking it.
  RefreshSession();
  AppContext& app = App();
  if (app.session_state() != SessionState::kAuthorised) {
    control_.log.AddLog("您还未登录联盟授权，无法获取订单数据");
    return SyncOutcome::kNoSession;
  }
  if (app.Session().alimama_member_id == 0) {
    control_.log.AddLog("您还未设置联盟会员ID，无法同步订单数据");
    return SyncOutcome::kNoSession;
  }
  return SyncOutcome::kOk;
}

int SyncSupervisor::StartSync() {
  std::vector<std::thread> started = velmora::StartSync(control_);
  // Kept so JoinSync joins every thread started, across several calls.
  for (std::thread& thread : started) sync_threads_.push_back(std::move(thread));
  return static_cast<int>(started.size());
}

void SyncSupervisor::StopSync() { velmora::StopSync(control_); }

void SyncSupervisor::JoinSync() {
  for (std::thread& thread : sync_threads_) env_.JoinThread(thread);
  sync_threads_.clear();
}

SyncOutcome SyncSupervisor::Run(Event& stop) {
  StartSessionLoop();
  // Sync starts once a session and a member id are held, as the main
  // window's start button demands.
  SyncOutcome outcome = SyncOutcome::kOk;
  bool ready = false;
  for (;;) {
    if (CheckSessionState() == SessionState::kAuthorised) {
      if (App().Session().alimama_member_id != 0) {
        ready = true;
      } else {
        control_.log.AddLog("您还未设置联盟会员ID，无法同步订单数据");
        outcome = SyncOutcome::kNoSession;
      }
      break;
    }
    // A stop while waiting leaves ready false and the outcome kOk.
    if (stop.Wait(kSessionPollMs)) break;
  }
  if (ready) {
    StartSync();
    stop.Wait(Env::kInfinite);
    StopSync();
  }
  StopSessionLoop();
  JoinSync();
  return outcome;
}

SyncOutcome SyncSupervisor::Once() {
  SyncRecentWindow(control_, "create_time");
  SyncRecentWindow(control_, "settle_time");
  control_.realtime_tick = GateTickNow(env_);
  SyncDateRange(control_, 0);
  control_.day_sync_tick = GateTickNow(env_);
  return Outcome();
}

SyncOutcome SyncSupervisor::Backfill(int days) {
  // 0 selects the 24-hour day sync; other counts run the stamped back-fill from now.
  if (days == 0) {
    SyncDateRange(control_, 0);
    control_.day_sync_tick = GateTickNow(env_);
  } else {
    SyncDateRangeStamped(control_, days, NowText(env_, 0));
  }
  return Outcome();
}

SyncOutcome SyncSupervisor::Outcome() const {
  // The counters add up over the control's life, so a failure in an earlier call also fails every
  // later outcome.
  return control_.Failures() == 0 ? SyncOutcome::kOk : SyncOutcome::kFailed;
}

}  // namespace velmora
