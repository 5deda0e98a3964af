// Local times for tests, written as the calendar shows them.
#pragma once

#include "platform/env.h"

namespace velmora {

// The fields exactly as given: out-of-range values stay as they are, the
// millisecond is 0 and day_of_week keeps its default.
inline LocalTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  LocalTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

// The same moment as the clock would report it: fields rolled over into
// range and the day of the week filled in.
inline LocalTime Normalized(const LocalTime& time) {
  return LocalTimeFromUnix(UnixFromLocalTime(time), time.millisecond);
}

}  // namespace velmora
