// FakeEnv: an Env that runs in virtual time, for tests of pauses, time-outs
// and schedules. Nothing in it waits in real time for a clock to move.
//
// The contract
// - Participants are (a) every thread started through StartThread, from the
//   moment StartThread is called until its function returns, (b) a thread
//   holding a FakeEnv::Attach (usually the test thread), for the guard's
//   lifetime, and (c) any other thread while it is inside Sleep, Event::Wait
//   or JoinThread of this env.
// - A participant is blocked while it sits in Sleep, Event::Wait or
//   JoinThread and nothing has woken it yet. A Set or a time-out wakes a
//   waiter at once, so it counts as running again before it even returns.
// - Auto-advance (the default): whenever every participant is blocked, the
//   clock jumps to the earliest pending wake-up and the waiters due then are
//   woken together. Waits therefore end in order of their virtual deadline,
//   and a thread sleeping one minute at a time for hours of virtual time
//   runs through them in real milliseconds. Work done outside the env (I/O,
//   computation) takes no virtual time: the clock never moves while a
//   participant is running.
// - Manual mode (SetAutoAdvance(false)): the clock moves only inside Advance.
//   Use it to stop a scene at an exact virtual moment: Advance(ms) returns
//   with the clock at now + ms and every participant blocked, and the clock
//   stays there while the test inspects state or sets events.
// - Event::Set from any thread (the test thread included) wakes its waiter(s)
//   at once, before their time-outs, in either mode.
// - A thread that is not a participant does not hold the clock: threads it
//   starts run ahead in virtual time at once. To start several threads at the
//   same virtual moment, or to look at a scene at an exact moment while the
//   clock stands still, hold a FakeEnv::Attach on the test thread: the clock
//   then moves only while the test thread, too, is blocked in the env.
// - Deterministic as long as the code under test is: wake-ups at the same
//   virtual moment happen together, and only their real-time order among
//   themselves is left to the scheduler.
//
// What keeps it deadlock-free, and what the code under test must respect
// - A participant blocked outside the env (a mutex held by a sleeping thread,
//   a plain std::thread::join, a blocking read with no end) keeps the clock
//   still; that is a real deadlock risk in the code under test, not in the
//   fake. Join through JoinThread; do not sleep while holding a lock that
//   another participant needs.
// - When every participant waits with no time-out, nothing can wake them but
//   a Set from outside: the clock stays, the threads stay blocked.
// - An attached thread must join through JoinThread, never thread.join().
// - In manual mode a thread must not Sleep or wait with a time-out on its own
//   unless another thread calls Advance (nobody else moves the clock).
//
// Lifetime: the FakeEnv must outlive every event it made and every thread it
// started; join the threads before destroying it.
//
// Thread safety: all methods may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/env.h"

namespace velmora {

class FakeEnv : public Env {
 public:
  // The virtual clock starts at the given local time (in the TZ current at
  // construction) and tick count; the default start is 2024-03-07 10:00:00.
  explicit FakeEnv(const LocalTime& start = DefaultStart(), uint32_t start_tick = 1000000u);
  ~FakeEnv() override;

  // Makes the calling thread a participant, as if started through the env,
  // until the guard is destroyed (on the same thread).
  class Attach {
   public:
    explicit Attach(FakeEnv& env);
    ~Attach();
    Attach(const Attach&) = delete;
    Attach& operator=(const Attach&) = delete;

   private:
    FakeEnv& env_;
    const FakeEnv* previous_;
  };

  static LocalTime DefaultStart();

  uint32_t TickCount() override;
  int64_t UnixTime() override;
  LocalTime LocalNow() override;
  void Sleep(uint32_t ms) override;
  std::unique_ptr<Event> NewEvent(bool manual_reset, bool initially_set) override;
  std::thread StartThread(std::function<void()> fn) override;
  void JoinThread(std::thread& thread) override;
  // Records the call; when set_clock_result() is true (the default) it also
  // moves the virtual wall clock there (the tick count stays), as a
  // privileged real clock would.
  bool SetLocalClock(const LocalTime& time) override;

  // Moves the clock ms forward; every wake-up due on the way happens in order,
  // each once all participants are blocked. In manual mode it returns with the
  // clock at exactly now + ms and every participant blocked. In auto mode it
  // is a Sleep(ms) of the calling thread (the clock may move on afterwards).
  // A participant calling it counts as blocked until it returns.
  void Advance(uint64_t ms);
  // Switches auto-advance on or off (see the contract above).
  void SetAutoAdvance(bool on);
  // Sets the wall clock (UnixTime, LocalNow) to the given local time without
  // moving the tick count or waking anyone: someone changed the clock.
  void SetLocalTime(const LocalTime& time);
  // Blocks in real time until every participant is blocked. Not from a
  // participant (it would wait for itself).
  void WaitUntilIdle();

  // Virtual milliseconds elapsed since construction.
  uint64_t ElapsedMs();
  std::vector<LocalTime> clock_set_calls();
  void set_clock_result(bool result);

 private:
  class FakeEvent;
  struct ThreadState;
  struct Waiter {
    uint64_t deadline;  // in elapsed ms; kNever for no time-out
    FakeEvent* event;   // null for Sleep
    bool managed;       // a thread started through this env
    bool woken = false;
    bool signaled = false;
  };
  static constexpr uint64_t kNever = ~uint64_t{0};

  // All private helpers expect mutex_ to be held.
  bool WaitLocked(std::unique_lock<std::mutex>& lock, FakeEvent* event, uint32_t timeout_ms);
  void Wake(Waiter* waiter, bool signaled);
  void AdvanceIfIdleLocked();
  void StepTo(uint64_t target);
  uint64_t EarliestDeadlineLocked() const;
  bool IsManagedThread() const;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::list<Waiter*> waiters_;  // not yet woken, in order of arrival
  std::map<std::thread::id, std::shared_ptr<ThreadState>> threads_;  // started, not joined
  int running_ = 0;                                                  // participants not blocked
  bool auto_advance_ = true;
  uint64_t now_ = 0;           // elapsed virtual ms
  int64_t wall_start_ms_ = 0;  // Unix ms at now_ == 0
  uint32_t start_tick_ = 0;
  bool clock_result_ = true;
  std::vector<LocalTime> clock_calls_;
};

}  // namespace velmora
