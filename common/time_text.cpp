/*
 * Formats calendar fields as date and time texts, reads such texts back into time values, and
 * moves fields by seconds. ParseTime reads the usual fixed layout by position, falls back to
 * sscanf for any other shape, then converts through TimeValueFromLocalTime. AddSeconds does its
 * own day-count arithmetic with no time zone. AddSecondsText chains ParseTime,
 * LocalTimeFromTimeValue, AddSeconds and DateTimeText, and the difference functions subtract two
 * ParseTime results.
 */
#include "common/time_text.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <regex>

#include "common/text.h"

namespace velmora {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Division rounded toward negative infinity: FloorDiv(-1, 12) is -1 where -1 / 12 is 0, so months
// and days before a boundary fall into the earlier year or day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12; any day).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March so the leap day ends it; 146097 is the number of days in 400
  // Gregorian years. Example: 1970-01-01 gives year 1969, era 4, year_of_era 369, day_of_year 306
  // and day_of_era 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  int64_t era = FloorDiv(year, 400);
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, LocalTime& out) {
  // Inverse of DaysFromCivil, on the same March-based eras; days 0 gives 1970-01-01.
  days += 719468;
  int64_t era = FloorDiv(days, 146097);
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t month_index = (5 * day_of_year + 2) / 153;
  out.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  out.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  out.year = static_cast<int>(year_of_era + era * 400 + (out.month <= 2));
}

// mktime of the fields, read as standard time (no daylight-saving flag).
int Digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  // Assumes every character in the range is a digit; callers check with DigitsAt first.
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool DigitsAt(std::string_view text, std::initializer_list<size_t> positions) {
  for (size_t at : positions) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

// The fields of "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" at the start of `text`,
// exactly as the sscanf patterns read them; false for any other shape, which
// is then left to sscanf.
bool ReadCanonicalFields(std::string_view text, bool with_time, LocalTime& fields) {
  // Position 9 is checked for a digit before text[4] and text[7] are read, which proves the text
  // holds at least ten bytes. Likewise position 18 guards text[10], text[13] and text[16].
  if (!DigitsAt(text, {0, 1, 2, 3, 5, 6, 8, 9}) || text[4] != '-' || text[7] != '-') return false;
  if (with_time) {
    if (!DigitsAt(text, {11, 12, 14, 15, 17, 18}) || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
      return false;
    }
    fields.hour = Digits(text, 11, 2);
    fields.minute = Digits(text, 14, 2);
    fields.second = Digits(text, 17, 2);
  }
  fields.year = Digits(text, 0, 4);
  fields.month = Digits(text, 5, 2);
  fields.day = Digits(text, 8, 2);
  return true;
}

}  // namespace

std::string DateText(const LocalTime& time) {
  return FormatText("%d-%02d-%02d", time.year, time.month, time.day);
}

std::string DateTimeText(const LocalTime& time) {
  return FormatText("%d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                    time.minute, time.second);
}

std::string TimeText(const LocalTime& time) {
  return FormatText("%02d:%02d:%02d", time.hour, time.minute, time.second);
}

std::string TodayText(Env& env, int64_t offset_seconds) {
  LocalTime now = env.LocalNow();
  return DateText(offset_seconds == 0 ? now : AddSeconds(now, offset_seconds));
}

std::string NowText(Env& env, int64_t offset_seconds) {
  LocalTime now = env.LocalNow();
  return DateTimeText(offset_seconds == 0 ? now : AddSeconds(now, offset_seconds));
}

std::string NowTimeText(Env& env) { return TimeText(env.LocalNow()); }

int64_t ParseTime(std::string_view text) {
  // The digits and separators read here are ASCII, the same bytes in every
  // code set, so the text is read as it is.
  LocalTime fields;
  fields.year = fields.month = fields.day = 0;
  // A ':' anywhere in the text chooses the date-time layout.
  const bool has_time = text.find(':') != std::string_view::npos;
  if (!ReadCanonicalFields(text, has_time, fields)) {
    // sscanf needs a NUL-terminated string, which a string_view need not be.
    std::string copy(text);
    if (!has_time) {
      std::sscanf(copy.c_str(), "%04d-%02d-%02d", &fields.year, &fields.month, &fields.day);
    } else {
      std::sscanf(copy.c_str(), "%04d-%02d-%02d %02d:%02d:%02d", &fields.year, &fields.month,
                  &fields.day, &fields.hour, &fields.minute, &fields.second);
    }
  }
  return TimeValueFromLocalTime(fields);
}

LocalTime AddSeconds(const LocalTime& time, int64_t seconds) {
  // Months are brought into 1-12 first: month 13 becomes January of the next year, and month 0
  // becomes December of the year before. The day may be any value, since DaysFromCivil accepts it.
  int64_t month_index = static_cast<int64_t>(time.month) - 1;
  int64_t year = time.year + FloorDiv(month_index, 12);
  int64_t month = month_index - FloorDiv(month_index, 12) * 12 + 1;
  int64_t total = DaysFromCivil(year, month, time.day) * kSecondsPerDay + time.hour * 3600LL +
                  time.minute * 60LL + time.second + seconds;
  int64_t days = FloorDiv(total, kSecondsPerDay);
  int64_t in_day = total - days * kSecondsPerDay;
  LocalTime out;
  CivilFromDays(days, out);
  out.hour = static_cast<int>(in_day / 3600);
  out.minute = static_cast<int>(in_day / 60 % 60);
  out.second = static_cast<int>(in_day % 60);
  out.millisecond = time.millisecond;
  // 1970-01-01 was a Thursday.
  out.day_of_week = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);
  return out;
}

std::string AddSecondsText(std::string_view text, int64_t seconds) {
  int64_t value = ParseTime(text);
  if (value <= 0) return "";
  std::optional<LocalTime> local = LocalTimeFromTimeValue(value);
  if (!local) return "";
  return DateTimeText(AddSeconds(*local, seconds));
}

std::string AddDaysText(std::string_view text, int64_t days) {
  return AddSecondsText(text, days * kSecondsPerDay);
}

int32_t SecondsBetween(std::string_view from, std::string_view to) {
  return static_cast<int32_t>(ParseTime(to) - ParseTime(from));
}

int64_t MinutesBetween(std::string_view from, std::string_view to) {
  return (ParseTime(to) - ParseTime(from)) / 60;
}

int64_t DaysBetween(std::string_view from, std::string_view to) {
  return (ParseTime(to) - ParseTime(from)) / 60 / 60 / 24;
}

std::string FindDateText(std::string_view text) {
  // Compiled once, on first use.
  static const std::regex kDashed(R"(\d{2,4}-\d{1,2}-\d{1,2})");
  static const std::regex kSlashed(R"(\d{2,4}/\d{1,2}/\d{1,2})");
  std::match_results<std::string_view::const_iterator> match;
  // The dashed pattern is searched over the whole text first, so "07/03/2024, 2024-03-05" returns
  // the later dashed date.
  for (const std::regex* pattern : {&kDashed, &kSlashed}) {
    if (std::regex_search(text.begin(), text.end(), match, *pattern)) return match.str();
  }
  return "";
}

}  // namespace velmora
