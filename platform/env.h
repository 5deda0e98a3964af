// The one door to the machine's clock, sleeping, events and threads.
//
// Everything that reads the time, pauses, waits for a signal or starts a
// thread goes through an Env, so that tests can swap the real one for
// FakeEnv (platform/fake_env.h), which runs in virtual time.
//
// Thread safety: every Env and Event method may be called from any thread at
// any time. Ownership: DefaultEnv() lives for the whole process; an Event must
// not outlive the Env that made it, and must not be destroyed while a thread
// waits on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/local_time.h"

namespace velmora {

// A signal between threads: manual-reset (stays set until Reset, wakes every
// waiter) or auto-reset (each Set lets exactly one Wait through, then the
// event is unset again).
class Event {
 public:
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // Waits until the event is set or timeout_ms (Env::kInfinite: forever) has
  // passed. Returns true when the event was set, false on time-out.
  virtual bool Wait(uint32_t timeout_ms) = 0;
};

class Env {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  virtual ~Env() = default;

  // Milliseconds since an arbitrary start, wrapping in unsigned 32-bit
  // arithmetic: compare two ticks only by their difference (now - then).
  virtual uint32_t TickCount() = 0;
  // Seconds since the Unix epoch (wall clock).
  virtual int64_t UnixTime() = 0;
  // Current wall-clock time in the local zone.
  virtual LocalTime LocalNow() = 0;
  // Pauses the calling thread for ms milliseconds (kInfinite: forever).
  virtual void Sleep(uint32_t ms) = 0;
  virtual std::unique_ptr<Event> NewEvent(bool manual_reset, bool initially_set) = 0;
  // Starts a thread running fn. Exceptions escaping fn are swallowed (a
  // worker must never take the process down). The caller owns the returned
  // thread and joins it, preferably through JoinThread.
  virtual std::thread StartThread(std::function<void()> fn) = 0;
  // Joins a thread. Use it instead of thread.join() on threads that run code
  // under an Env, so a fake clock knows the caller is waiting.
  virtual void JoinThread(std::thread& thread) = 0;
  // Sets the machine's clock to the given local time. Returns false, and
  // changes nothing, when the process lacks the privilege or the time is
  // invalid.
  virtual bool SetLocalClock(const LocalTime& time) = 0;
};

// The real machine. Never null; lives for the whole process.
Env& DefaultEnv();

}  // namespace velmora
