#pragma once

// Date and time texts exchanged with the services, and arithmetic on them.
//
// Texts are local time: date "%d-%02d-%02d" (2024-03-07), date-time
// "%d-%02d-%02d %02d:%02d:%02d" (2024-03-07 09:05:00), time "%02d:%02d:%02d".
// A time value is seconds since 1970-01-01 00:00:00 UTC (int64_t).
//
// Functions that read the clock take the Env first. All are stateless and safe
// from any thread; failures give -1, an empty text or std::nullopt as stated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace velmora {

// Texts of calendar fields.
std::string DateText(const LocalTime& time);
std::string DateTimeText(const LocalTime& time);
std::string TimeText(const LocalTime& time);

// Date text of now + offset_seconds (0: today).
std::string TodayText(Env& env, int64_t offset_seconds = 0);

// Date-time text of now + offset_seconds.
std::string NowText(Env& env, int64_t offset_seconds = 0);

// Time text of now.
std::string NowTimeText(Env& env);

// Time value of a date text or a date-time text, read as sscanf reads
// "%04d-%02d-%02d" (text without ":") or "%04d-%02d-%02d %02d:%02d:%02d";
// fields the text does not supply count as 0, and out-of-range fields are
// normalised as mktime does (no daylight-saving flag). -1 for a time that
// cannot be represented; other unreadable texts give values of 0 or less.
int64_t ParseTime(std::string_view text);

// Calendar fields moved by a signed number of seconds, as pure calendar
// arithmetic without any time-zone conversion: local fields in, local fields
// out. Fields out of range are normalised; the millisecond is kept and the day
// of the week recomputed.
LocalTime AddSeconds(const LocalTime& time, int64_t seconds);

// Date-time text of ParseTime(text) + seconds; empty when the parsed value is
// 0 or less.
std::string AddSecondsText(std::string_view text, int64_t seconds);

// AddSecondsText(text, days * 86400).
std::string AddDaysText(std::string_view text, int64_t days);

// ParseTime(to) - ParseTime(from), cut to a signed 32-bit number.
int32_t SecondsBetween(std::string_view from, std::string_view to);

// That difference, in 64 bits, divided by 60 (truncated toward zero).
int64_t MinutesBetween(std::string_view from, std::string_view to);

// That difference divided by 86400 (truncated toward zero).
int64_t DaysBetween(std::string_view from, std::string_view to);

// The first part of `text` matching "\d{2,4}-\d{1,2}-\d{1,2}", or when there is
// none the first matching "\d{2,4}/\d{1,2}/\d{1,2}", returned unchanged; empty
// when neither matches.
std::string FindDateText(std::string_view text);

}  // namespace velmora
