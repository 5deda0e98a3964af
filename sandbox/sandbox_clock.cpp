/*
 * Converts between Unix seconds and Beijing civil time texts with integer day arithmetic rather
 * than the C library's time zone. It also implements SandboxClock as a replaceable time source
 * plus an atomic offset. The source is copied under the mutex and called outside it, so a slow
 * source does not block Follow or Reset.
 */
#include "sandbox/sandbox_clock.h"

#include <ctime>

#include <fmt/format.h>

namespace velmora {
namespace {

// UTC+8 in seconds (28800), with no daylight saving to account for.
constexpr int64_t kBeijingOffset = 8 * 3600;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at a year's end; the 719468 shift maps 1970-01-01
  // to 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: day 0 gives 1970-01-01, and day -1 gives 1969-12-31.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The caller keeps pos + count within text (ParseBeijingTime checks the size first); signs and
// spaces are rejected.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int* value) {
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

std::string BeijingTimeText(int64_t unix_seconds) {
  const int64_t local = unix_seconds + kBeijingOffset;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  // Division truncates toward zero, so before the epoch the remainder is negative: Unix -30000
  // gives local -1200, which is corrected to second 85200 of day -1, "1969-12-31 23:40:00".
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

bool ParseBeijingTime(std::string_view text, int64_t* unix_seconds) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  int y, mo, d, h, mi, s;
  if (!ReadDigits(text, 0, 4, &y) || !ReadDigits(text, 5, 2, &mo) || !ReadDigits(text, 8, 2, &d) ||
      !ReadDigits(text, 11, 2, &h) || !ReadDigits(text, 14, 2, &mi) ||
      !ReadDigits(text, 17, 2, &s)) {
    return false;
  }
  // February is allowed 29 days here, and the leap check rejects the 29th in common years:
  // 2000-02-29 passes, 1900-02-29 does not.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
      h > 23 || mi > 59 || s > 59) {
    return false;
  }
  *unix_seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - kBeijingOffset;
  return true;
}

namespace {

int64_t SourceTime(std::mutex& mutex, const std::function<int64_t()>& source) {
  std::function<int64_t()> copy;
  {
    std::lock_guard lock(mutex);
    copy = source;
  }
  // An empty source means the machine's clock.
  return copy ? copy() : static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

int64_t SandboxClock::Now() const { return SourceTime(mutex_, source_) + offset_; }

// Only the atomic offset moves; the source stays as it was.
void SandboxClock::Advance(int64_t seconds) { offset_ += seconds; }

void SandboxClock::Set(int64_t unix_seconds) {
  // The offset is taken against the source read now, so Now() returns unix_seconds at this instant
  // and then runs on with the source.
  offset_ = unix_seconds - SourceTime(mutex_, source_);
}

void SandboxClock::Reset() {
  std::lock_guard lock(mutex_);
  source_ = nullptr;
  offset_ = 0;
}

void SandboxClock::Follow(std::function<int64_t()> source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  offset_ = 0;
}

}  // namespace velmora
