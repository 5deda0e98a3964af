#include "platform/local_time.h"

#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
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

// Fields of a Unix time, or std::nullopt when the library cannot convert it.
std::optional<LocalTime> LocalFieldsOfUnix(int64_t unix_seconds) {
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

LocalTime LocalTimeFromUnix(int64_t unix_seconds, int millisecond) {
  std::optional<LocalTime> fields = LocalFieldsOfUnix(unix_seconds);
  if (!fields) return LocalTime{};
  fields->millisecond = millisecond;
  return *fields;
}

int64_t UnixFromLocalTime(const LocalTime& time, int daylight_saving_flag) {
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

int64_t TimeValueFromLocalTime(const LocalTime& time) {
  // mktime re-reads the zone and searches for the answer on every call, and
  // a back-fill converts tens of thousands of times. Within one local hour
  // the answer moves second by second, so the start of the hour is kept (per
  // thread, per zone) once its end is seen to lie 3599 seconds later.
  struct HourStart {
    std::string zone;
    int year = 0, month = 0, day = 0, hour = -1;
    int64_t value = 0;
  };
  thread_local std::array<HourStart, 4> hours;
  thread_local size_t next_slot = 0;

  const bool cacheable = time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31 &&
                         time.hour >= 0 && time.hour <= 23 && time.minute >= 0 &&
                         time.minute <= 59 && time.second >= 0 && time.second <= 59;
  if (!cacheable) return UnixFromLocalTime(time, 0);
  const char* zone_variable = std::getenv("TZ");
  const std::string_view zone = zone_variable ? zone_variable : "";
  const int64_t into_hour = time.minute * 60 + time.second;
  for (const HourStart& start : hours) {
    if (start.hour == time.hour && start.day == time.day && start.month == time.month &&
        start.year == time.year && start.zone == zone) {
      return start.value + into_hour;
    }
  }
  LocalTime hour_start = time;
  hour_start.minute = hour_start.second = 0;
  LocalTime hour_end = time;
  hour_end.minute = hour_end.second = 59;
  const int64_t start_value = UnixFromLocalTime(hour_start, 0);
  const int64_t end_value = UnixFromLocalTime(hour_end, 0);
  if (start_value == -1 || end_value - start_value != 3599) return UnixFromLocalTime(time, 0);
  HourStart& slot = hours[next_slot];
  next_slot = (next_slot + 1) % hours.size();
  slot.zone = zone;
  slot.year = time.year;
  slot.month = time.month;
  slot.day = time.day;
  slot.hour = time.hour;
  slot.value = start_value;
  return start_value + into_hour;
}

std::optional<LocalTime> LocalTimeFromTimeValue(int64_t value) {
  if (value <= 0) return std::nullopt;
  std::optional<LocalTime> local = LocalFieldsOfUnix(value);
  // Past the year 9999 no time text holds the value: written out, it would
  // read back as another time.
  if (local && local->year > 9999) return std::nullopt;
  return local;
}

}  // namespace velmora
