// Local calendar time and its conversions, all in one place: the process
// time zone (TZ) decides, and each program sets it at start (UseOrderTimeZone).
// Names say what comes out and from what: LocalTimeFrom..., UnixFrom...,
// TimeValueFrom.... A Unix time and a time value are both seconds since
// 1970-01-01 00:00:00 UTC; a time value is what a date-time text stands for
// (read as standard time, 0 or less meaning no time).
//
// Every function is safe from any thread; the zone is re-read on every call,
// so tests may change TZ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// Order times, their windows and the clock check are Beijing time wherever the
// machine stands, so each program sets its process zone (TZ) at start, before
// any thread runs: the zone named by VELMORA_TZ, by default Asia/Shanghai.
// Where the system has no zone data for Asia/Shanghai, its fixed offset (no
// daylight saving since 1991) stands in. Returns the zone set.
std::string UseOrderTimeZone();

// A local calendar time, as the process time zone (TZ) shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 4;  // 0 = Sunday

  bool operator==(const LocalTime&) const = default;
};

// Local calendar time of a Unix time; the default fields (the epoch) when the
// C library cannot convert the value.
LocalTime LocalTimeFromUnix(int64_t unix_seconds, int millisecond = 0);

// Local calendar fields of a time value; std::nullopt for values of 0 or less,
// for values the C library cannot convert and for those past the year 9999
// (which normalised fields such as "9999-29" reach).
std::optional<LocalTime> LocalTimeFromTimeValue(int64_t value);

// The Unix time of local calendar fields; day_of_week and millisecond are
// ignored and out-of-range fields are normalised (the 32nd of a month is the
// 1st of the next). The daylight-saving flag is mktime's: -1 lets the zone
// decide, 0 reads the fields as standard time. -1 for a time that cannot be
// represented.
int64_t UnixFromLocalTime(const LocalTime& time, int daylight_saving_flag = -1);

// The time value of local calendar fields, as ParseTime gives it for their
// text: read as standard time, out-of-range fields normalised by mktime.
int64_t TimeValueFromLocalTime(const LocalTime& time);

}  // namespace velmora
