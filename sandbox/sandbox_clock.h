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
  // Unix seconds as the sandbox sees them.
  int64_t Now() const;
  void Advance(int64_t seconds);
  // Makes Now() return unix_seconds at this instant (it keeps running).
  void Set(int64_t unix_seconds);
  // Back to the machine's clock.
  void Reset();

 private:
  std::atomic<int64_t> offset_{0};
};

}  // namespace velmora
