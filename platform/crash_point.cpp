/*
 * Parses VELMORA_CRASH_AT once into a process-wide plan, then raises SIGKILL when the named place
 * is reached for the configured time, counting calls from all threads with one atomic counter.
 */
#include "platform/crash_point.h"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace velmora {
namespace {

struct CrashPlan {
  std::string place;
  long long at = 0;
  std::atomic<long long> reached{0};
};

// Read once; a variable that does not say "<place>:<n>" with n >= 1 arms
// nothing.
CrashPlan* Plan() {
  // The lambda runs once, thread-safely, on the first call; rfind splits at the last colon, so
  // "file-write registry:2" gives place "file-write registry" and count 2.
  static CrashPlan* plan = []() -> CrashPlan* {
    const char* value = std::getenv("VELMORA_CRASH_AT");
    if (value == nullptr) return nullptr;
    const std::string_view text(value);
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return nullptr;
    long long at = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data() + colon + 1, end, at);
    if (error != std::errc() || stop != end || at < 1) return nullptr;
    auto* armed = new CrashPlan;  // lives as long as the process
    armed->place = std::string(text.substr(0, colon));
    armed->at = at;
    return armed;
  }();
  return plan;
}

}  // namespace

void CrashPoint(std::string_view place) {
  CrashPlan* plan = Plan();
  if (plan == nullptr || place != plan->place) return;
  // Only the call whose increment reaches at exactly sees equality; every later call passes by.
  if (++plan->reached == plan->at) raise(SIGKILL);
}

}  // namespace velmora
