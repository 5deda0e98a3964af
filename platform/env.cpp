/*
 * Implements Env on POSIX. RealEvent pairs a flag with a mutex and a condition variable, and
 * RealEnv reads the monotonic and real-time clocks, sleeps, and starts threads through the
 * standard library. DefaultEnv hands out one RealEnv that is never freed.
 */
#include "platform/env.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

namespace {

class RealEvent : public Event {
 public:
  RealEvent(bool manual_reset, bool initially_set)
      : manual_reset_(manual_reset), set_(initially_set) {}

  void Set() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    // A manual-reset Set releases every waiter; an auto-reset one wakes a single waiter, which
    // clears the flag itself in Wait.
    if (manual_reset_) {
      cv_.notify_all();
    } else {
      cv_.notify_one();
    }
  }

  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }

  bool Wait(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto is_set = [this] { return set_; };
    if (timeout_ms == Env::kInfinite) {
      // The predicate form re-checks set_ after spurious wake-ups and returns at once when the
      // flag is already up.
      cv_.wait(lock, is_set);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set)) {
      return false;
    }
    if (!manual_reset_) set_ = false;
    return true;
  }

 private:
  const bool manual_reset_;
  bool set_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

class RealEnv : public Env {
 public:
  uint32_t TickCount() override {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Truncation to 32 bits gives the documented wrap: the count restarts about every 49.7 days of
    // uptime.
    return static_cast<uint32_t>(ms);
  }

  int64_t UnixTime() override { return static_cast<int64_t>(::time(nullptr)); }

  LocalTime LocalNow() override {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return LocalTimeFromUnix(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
  }

  void Sleep(uint32_t ms) override {
    if (ms == kInfinite) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  std::unique_ptr<Event> NewEvent(bool manual_reset, bool initially_set) override {
    return std::make_unique<RealEvent>(manual_reset, initially_set);
  }

  std::thread StartThread(std::function<void()> fn) override {
    return std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
    });
  }

  void JoinThread(std::thread& thread) override {
    if (thread.joinable()) thread.join();
  }

  bool SetLocalClock(const LocalTime& time) override {
    int64_t seconds = UnixFromLocalTime(time);
    // A negative result from UnixFromLocalTime is taken as an invalid time, so the clock is left
    // alone.
    if (seconds < 0) return false;
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(time.millisecond) * 1000000L;
    // An out-of-range millisecond field is dropped to 0 rather than passed to clock_settime.
    if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000L) ts.tv_nsec = 0;
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
  }
};

}  // namespace

Env& DefaultEnv() {
  static RealEnv* env = new RealEnv();  // never destroyed: threads may outlive main
  return *env;
}

}  // namespace velmora
