/*
 * Implements a virtual-time Env whose clock moves only when every participant is blocked, with all
 * state behind one mutex. running_ counts participants that are not blocked, and waiters_ holds
 * the Waiter records of threads inside Sleep or Event::Wait. WaitLocked registers a waiter and
 * lowers running_, and AdvanceIfIdleLocked then jumps now_ to the earliest deadline. StepTo wakes
 * the waiters due through Wake, which raises running_ again before the woken thread returns.
 * FakeEvent::Set wakes waiters directly, and Advance drives the clock by hand in manual mode.
 */
#include "platform/fake_env.h"

#include <algorithm>
#include <map>

namespace velmora {

namespace {
// The env whose StartThread started the current thread, if any.
thread_local const FakeEnv* tls_owner = nullptr;

// Whole seconds of a Unix time in ms, rounded towards the past.
int64_t FloorSeconds(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }
}  // namespace

class FakeEnv::FakeEvent : public Event {
 public:
  FakeEvent(FakeEnv* env, bool manual_reset, bool initially_set)
      : env_(env), manual_reset_(manual_reset), set_(initially_set) {}

  void Set() override {
    std::lock_guard<std::mutex> lock(env_->mutex_);
    if (manual_reset_) {
      set_ = true;
      // The due waiters are copied first because Wake removes them from waiters_ while it is being
      // walked; set_ stays up for later waits.
      std::vector<Waiter*> mine;
      for (Waiter* w : env_->waiters_) {
        if (w->event == this) mine.push_back(w);
      }
      for (Waiter* w : mine) env_->Wake(w, true);
    } else {
      // An auto-reset Set goes to this event's earliest-arrived waiter and leaves set_ down; only
      // with no waiter is it stored.
      auto it = std::find_if(env_->waiters_.begin(), env_->waiters_.end(),
                             [this](Waiter* w) { return w->event == this; });
      if (it != env_->waiters_.end()) {
        env_->Wake(*it, true);  // the set is consumed by this waiter
      } else {
        set_ = true;
      }
    }
    env_->cv_.notify_all();
  }

  void Reset() override {
    std::lock_guard<std::mutex> lock(env_->mutex_);
    set_ = false;
  }

  bool Wait(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(env_->mutex_);
    if (set_) {
      if (!manual_reset_) set_ = false;
      return true;
    }
    if (timeout_ms == 0) return false;
    return env_->WaitLocked(lock, this, timeout_ms);
  }

 private:
  FakeEnv* env_;
  const bool manual_reset_;
  bool set_;  // guarded by env_->mutex_
};

// Book-keeping of one thread started through the env, shared by the thread
// itself and whoever joins it, so the hand-over of "running" from a finishing
// thread to its joiner leaves no moment in which both count as blocked.
struct FakeEnv::ThreadState {
  bool done = false;
  // joiner_managed: a participant is blocked in JoinThread on this thread; handed_over: the
  // finishing thread already counted that joiner as running again.
  bool joiner_managed = false;
  bool handed_over = false;
};

LocalTime FakeEnv::DefaultStart() {
  LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = 10;
  t.day_of_week = 4;
  return t;
}

FakeEnv::FakeEnv(const LocalTime& start, uint32_t start_tick) : start_tick_(start_tick) {
  wall_start_ms_ = UnixFromLocalTime(start) * 1000 + start.millisecond;
}

FakeEnv::~FakeEnv() = default;

FakeEnv::Attach::Attach(FakeEnv& env) : env_(env), previous_(tls_owner) {
  std::lock_guard<std::mutex> lock(env_.mutex_);
  // A thread already owned by this env, such as one started through StartThread, is counted
  // already, so a nested guard adds nothing and its destructor takes nothing away.
  if (previous_ != &env_) ++env_.running_;
  tls_owner = &env_;
}

FakeEnv::Attach::~Attach() {
  tls_owner = previous_;
  if (previous_ == &env_) return;
  std::lock_guard<std::mutex> lock(env_.mutex_);
  --env_.running_;
  env_.AdvanceIfIdleLocked();
}

uint32_t FakeEnv::TickCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_tick_ + static_cast<uint32_t>(now_);
}

int64_t FakeEnv::UnixTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return FloorSeconds(wall_start_ms_ + static_cast<int64_t>(now_));
}

LocalTime FakeEnv::LocalNow() {
  int64_t ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ms = wall_start_ms_ + static_cast<int64_t>(now_);
  }
  int64_t seconds = FloorSeconds(ms);
  // Floor division keeps the millisecond part in 0..999 before the epoch: -1500 ms gives second -2
  // and millisecond 500.
  return LocalTimeFromUnix(seconds, static_cast<int>(ms - seconds * 1000));
}

void FakeEnv::Sleep(uint32_t ms) {
  if (ms == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  WaitLocked(lock, nullptr, ms);
}

std::unique_ptr<Event> FakeEnv::NewEvent(bool manual_reset, bool initially_set) {
  return std::make_unique<FakeEvent>(this, manual_reset, initially_set);
}

std::thread FakeEnv::StartThread(std::function<void()> fn) {
  auto state = std::make_shared<ThreadState>();
  {
    // Counted before it exists, so the clock cannot jump while it starts.
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  std::thread thread([this, state, fn = std::move(fn)] {
    tls_owner = this;
    try {
      fn();
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    state->done = true;
    // A blocked joiner is counted as running here, under the same lock as this thread's own
    // decrement, so running_ never touches zero between the two.
    if (state->joiner_managed) {
      ++running_;
      state->handed_over = true;
    }
    --running_;
    AdvanceIfIdleLocked();
    cv_.notify_all();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  threads_[thread.get_id()] = state;
  return thread;
}

void FakeEnv::JoinThread(std::thread& thread) {
  if (!thread.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<ThreadState> state;
  auto it = threads_.find(thread.get_id());
  if (it != threads_.end()) {
    state = it->second;
    threads_.erase(it);
  }
  bool blocked = false;
  // Only a managed caller whose thread has not finished counts as blocked; a done thread joins at
  // once, and an unmanaged caller leaves running_ alone.
  if (IsManagedThread() && !(state && state->done)) {
    if (state) state->joiner_managed = true;
    --running_;
    blocked = true;
    AdvanceIfIdleLocked();
  }
  lock.unlock();
  thread.join();
  lock.lock();
  // Only a thread missing from threads_ leaves blocked set without a hand-over; the caller then
  // counts itself back in here.
  if (blocked && !(state && state->handed_over)) ++running_;
}

bool FakeEnv::SetLocalClock(const LocalTime& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_calls_.push_back(time);
  if (!clock_result_) return false;
  int64_t seconds = UnixFromLocalTime(time);
  if (seconds < 0) return false;
  // wall_start_ms_ is shifted so that wall_start_ms_ + now_ equals the new time, leaving now_ and
  // the tick count untouched.
  wall_start_ms_ = seconds * 1000 + time.millisecond - static_cast<int64_t>(now_);
  return true;
}

void FakeEnv::Advance(uint64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto_advance_) {
    // Same as a sleep of this thread: the clock steps through every earlier
    // wake-up first.
    while (ms > 0) {
      // Steps stay below kInfinite, which WaitLocked would read as no deadline: 5,000,000,000 ms
      // go as 4,294,967,294 and then 705,032,706.
      uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(ms, kInfinite - 1));
      WaitLocked(lock, nullptr, step);
      ms -= step;
    }
    return;
  }
  // A participant driving the clock counts as blocked while it does.
  const bool managed = IsManagedThread();
  if (managed) --running_;
  const uint64_t target = now_ + ms;
  for (;;) {
    // Each round first waits until the threads just woken have blocked again, then wakes the next
    // deadline within target, so wake-ups happen in deadline order.
    cv_.wait(lock, [this] { return running_ == 0; });
    uint64_t earliest = EarliestDeadlineLocked();
    if (earliest > target) break;
    StepTo(earliest);
  }
  now_ = std::max(now_, target);
  if (managed) ++running_;
}

void FakeEnv::SetAutoAdvance(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_advance_ = on;
  AdvanceIfIdleLocked();
}

void FakeEnv::SetLocalTime(const LocalTime& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_start_ms_ = UnixFromLocalTime(time) * 1000 + time.millisecond - static_cast<int64_t>(now_);
}

void FakeEnv::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

uint64_t FakeEnv::ElapsedMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

std::vector<LocalTime> FakeEnv::clock_set_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_calls_;
}

void FakeEnv::set_clock_result(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_result_ = result;
}

bool FakeEnv::WaitLocked(std::unique_lock<std::mutex>& lock, FakeEvent* event,
                         uint32_t timeout_ms) {
  // The waiter lives on this stack frame and stays valid because this call returns only after Wake
  // has removed it from waiters_.
  Waiter waiter{timeout_ms == kInfinite ? kNever : now_ + timeout_ms, event, IsManagedThread()};
  waiters_.push_back(&waiter);
  if (waiter.managed) --running_;
  AdvanceIfIdleLocked();
  cv_.wait(lock, [&waiter] { return waiter.woken; });
  // Wake counted this thread as running; an outside thread stops being a
  // participant once it leaves the env.
  if (!waiter.managed) {
    // An outside thread was not counted on entry, but Wake counted it, so it is taken off here,
    // and that may leave every participant idle.
    --running_;
    AdvanceIfIdleLocked();
  }
  return waiter.signaled;
}

void FakeEnv::Wake(Waiter* waiter, bool signaled) {
  waiters_.remove(waiter);
  waiter->woken = true;
  waiter->signaled = signaled;
  ++running_;
}

void FakeEnv::AdvanceIfIdleLocked() {
  if (running_ != 0) return;
  cv_.notify_all();  // Advance and WaitUntilIdle wait for this moment
  if (!auto_advance_) return;
  uint64_t earliest = EarliestDeadlineLocked();
  if (earliest != kNever) StepTo(earliest);
}

void FakeEnv::StepTo(uint64_t target) {
  now_ = std::max(now_, target);
  std::vector<Waiter*> due;
  for (Waiter* w : waiters_) {
    if (w->deadline <= now_) due.push_back(w);
  }
  for (Waiter* w : due) Wake(w, false);
  cv_.notify_all();
}

uint64_t FakeEnv::EarliestDeadlineLocked() const {
  uint64_t earliest = kNever;
  for (const Waiter* w : waiters_) earliest = std::min(earliest, w->deadline);
  return earliest;
}

bool FakeEnv::IsManagedThread() const { return tls_owner == this; }

}  // namespace velmora
