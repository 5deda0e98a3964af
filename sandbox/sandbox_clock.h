// The sandbox's own clock and the Beijing time texts its services exchange.
//
// The services it stands in for live in Beijing (UTC+8, no daylight saving),
// so every time text the sandbox writes or reads is Beijing civil time,
// whatever the process's TZ says. The clock is the machine's clock plus an
// offset that tests and the control endpoint move forward (or set), so order
// states can age without waiting. Thread-safe; never fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

// "YYYY-MM-DD HH:MM:SS" of a Unix time, in Beijing time.
std::string BeijingTimeText(int64_t unix_seconds);

// Reads exactly "YYYY-MM-DD HH:MM:SS" (Beijing time) with a valid calendar
// date and time of day. Returns false, leaving *unix_seconds alone, otherwise.
bool ParseBeijingTime(std::string_view text, int64_t* unix_seconds);

class SandboxClock {
 public:
  // Unix seconds as the sandbox sees them: the source plus the offset.
  int64_t Now() const;
  void Advance(int64_t seconds);
  // Makes Now() return unix_seconds at this instant (it keeps running).
  void Set(int64_t unix_seconds);
  // Back to the machine's clock, offset 0.
  void Reset();
  // Reads time from source instead of the machine's clock (offset 0), e.g. a
  // test's fake clock, so sandbox and client age together. The source is
  // called from request threads and must outlive its use here.
  void Follow(std::function<int64_t()> source);

 private:
  std::atomic<int64_t> offset_{0};
  mutable std::mutex mutex_;
  std::function<int64_t()> source_;  // empty: the machine's clock
};

}  // namespace velmora
