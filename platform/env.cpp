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

bool ConvertWithLibrary(int64_t unix_seconds, LocalTime& out) {
  // localtime_r does not promise to re-read TZ; tzset does.
  tzset();
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.day_of_week = tm.tm_wday;
  return true;
}

}  // namespace

std::string UseOrderTimeZone() {
  const char* chosen = getenv("VELMORA_TZ");
  std::string zone = chosen && *chosen ? chosen : "Asia/Shanghai";
  if (zone == "Asia/Shanghai" && access("/usr/share/zoneinfo/Asia/Shanghai", R_OK) != 0) {
    zone = "CST-8";
  }
  setenv("TZ", zone.c_str(), 1);
  tzset();
  return zone;
}

std::optional<LocalTime> UnixToLocalFields(int64_t unix_seconds) {
  // The clock is read many times a second during a sync, and the library
  // takes a lock and re-reads the zone for each. Within one local hour the
  // fields move second by second, so the start of the hour is kept (per
  // thread, per zone) once the hour's last second is seen to follow it; an
  // hour in which the zone changes is asked of the library every time.
  struct HourStart {
    std::string zone;
    int64_t first = 0;  // unix seconds at the local hour's start
    LocalTime fields;
    bool linear = false;
  };
  thread_local HourStart hour;

  const char* zone_variable = getenv("TZ");
  const std::string_view zone = zone_variable ? zone_variable : "";
  const int64_t into_hour = unix_seconds - hour.first;
  const bool same_hour = into_hour >= 0 && into_hour < 3600 && hour.zone == zone;
  LocalTime out;
  if (same_hour && hour.linear) {
    out = hour.fields;
    out.minute = static_cast<int>(into_hour / 60);
    out.second = static_cast<int>(into_hour % 60);
    return out;
  }
  if (!ConvertWithLibrary(unix_seconds, out)) return std::nullopt;
  if (same_hour) return out;
  const int64_t first = unix_seconds - out.minute * 60 - out.second;
  LocalTime start, end;
  hour.linear = ConvertWithLibrary(first, start) && ConvertWithLibrary(first + 3599, end) &&
                start.minute == 0 && start.second == 0 && end.hour == start.hour &&
                end.minute == 59 && end.second == 59 && end.day == start.day;
  hour.zone = zone;
  hour.first = first;
  hour.fields = start;
  return out;
}

LocalTime LocalTimeFromUnix(int64_t unix_seconds, int millisecond) {
  std::optional<LocalTime> fields = UnixToLocalFields(unix_seconds);
  if (!fields) return LocalTime{};
  fields->millisecond = millisecond;
  return *fields;
}

int64_t UnixFromLocalTime(const LocalTime& time) { return UnixFromLocalFields(time, -1); }

int64_t UnixFromLocalFields(const LocalTime& time, int daylight_saving_flag) {
  struct tm tm {};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = daylight_saving_flag;
  // mktime reads TZ again itself.
  return static_cast<int64_t>(mktime(&tm));
}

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
    if (seconds < 0) return false;
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(time.millisecond) * 1000000L;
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
