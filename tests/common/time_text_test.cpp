/*
 * Checks the local-time helpers against a fake environment clock and the process time zone. It
 * covers formatting now, today and moved times as text, reading date and date-time texts back into
 * time values, and moving calendar fields by seconds. It also covers differences between two texts
 * and finding a date inside free text. AddSecondsText and AddDaysText give an empty text whenever
 * the reading yields 0 or below, so that value marks unreadable input. One test replays the C
 * library's sscanf-plus-mktime reading across several zones and their changes, and requires
 * ParseTime to give identical values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/time_text.h"
#include "platform/fake_env.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

// Tests run with TZ=Asia/Shanghai (UTC+8, no daylight saving since 1991).
namespace velmora {
namespace {

TEST(ClockTextTest, FormatsNowWithOffsets) {
  // The fake environment starts at a fixed local time, so every text below follows from it.
  // Offsets are in seconds: minus seven days from 2024-03-07 lands on 2024-02-29 because 2024 is a
  // leap year.
  FakeEnv env(At(2024, 3, 7, 9, 5, 0));
  EXPECT_EQ(TodayText(env), "2024-03-07");
  EXPECT_EQ(NowText(env), "2024-03-07 09:05:00");
  EXPECT_EQ(NowTimeText(env), "09:05:00");
  EXPECT_EQ(TodayText(env, -7 * 86400), "2024-02-29");

  // Half an hour before the new year, +86400 crosses into 2025-01-01 and +1800 lands exactly on
  // midnight. -1200 stays in 2024 at 23:10, so offsets carry through day, month and year both
  // ways.
  env.SetLocalTime(At(2024, 12, 31, 23, 30, 0));
  EXPECT_EQ(TodayText(env, 86400), "2025-01-01");
  EXPECT_EQ(NowText(env, 1800), "2025-01-01 00:00:00");
  EXPECT_EQ(NowText(env, -20 * 60), "2024-12-31 23:10:00");
  // Years below 1000 are not padded to four digits, so 987 prints as 987.
  EXPECT_EQ(DateText(At(987, 1, 2)), "987-01-02");
}

TEST(ParseTimeTest, ReadsDateAndDateTimeTexts) {
  const int64_t march_7 = 1709740800;  // 2024-03-07 00:00:00 +08:00
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"2024-03-07", march_7},
      {"2024-03-07 00:00:00", march_7},
      {"2024-3-7 9:5:0", march_7 + 9 * 3600 + 5 * 60},
      {"2024-03-07 23:59:59", march_7 + 86399},
      {"1970-01-01 08:00:00", 0},
      // Out-of-range fields are normalised.
      {"2024-02-30", march_7 - 6 * 86400},
      {"2024-03-06 24:00:00", march_7},
      // Only the date part reads when the time does not follow a blank.
      {"2024-03-07T10:00:00", march_7},
  };
  // Worked normalisation from the table: 2024-02-30 reads as 2024-03-01, six days before the 7th.
  // 24:00 on the 6th becomes midnight of the 7th. 1970-01-01 08:00:00 at UTC+8 is the epoch, 0.
  for (const Case& c : cases) EXPECT_EQ(ParseTime(c.text), c.value) << c.text;
  for (const char* unreadable : {"", "abc", "03/07/2024", ":"}) {
    // Unreadable texts are only required to give 0 or below, not one exact value; the epoch text
    // also gives 0, so the two cannot be told apart.
    EXPECT_LE(ParseTime(unreadable), 0) << unreadable;
  }
}

// The reading as the C library does it on every call, for comparison.
int64_t LibraryParseTime(const std::string& text) {
  // Fields start at zero, so whatever sscanf fails to read stays zero; a date-only text leaves the
  // time at midnight.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A colon anywhere in the text selects the date-time format; without one only the date is read.
  if (text.find(':') == std::string::npos) {
    std::sscanf(text.c_str(), "%04d-%02d-%02d", &year, &month, &day);
  } else {
    std::sscanf(text.c_str(), "%04d-%02d-%02d %02d:%02d:%02d", &year, &month, &day, &hour, &minute,
                &second);
  }
  // tm_isdst of 0 makes mktime read the fields as standard time even on daylight-saving days, and
  // mktime normalises out-of-range fields. ParseTime is held to both behaviours.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = 0;
  // mktime answers -1 for fields it cannot represent, which falls in the 0-or-below range used for
  // unreadable text.
  return static_cast<int64_t>(std::mktime(&fields));
}

TEST(ParseTimeTest, AgreesWithTheLibraryInEveryZoneAcrossItsChanges) {
  // Zones with daylight saving (one shifting by half an hour), a half-hour
  // offset and none; days around their 2024 changes, every 7 minutes 13
  // seconds, so each hour is read several times at different seconds, plus
  // texts the quick reading must leave to sscanf.
  const char* zones[] = {"America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC",
                         "Asia/Shanghai"};
  // On 1906-01-01 Asia/Kolkata skips its first 8 minutes 50 seconds (an
  // offset of minutes and seconds ends): local times that never existed.
  const char* days[] = {"2024-03-09", "2024-03-10", "2024-04-06", "2024-04-07",
                        "2024-10-06", "2024-11-03", "2024-12-31", "1906-01-01"};
  for (const char* zone : zones) {
    ScopedEnvVar tz("TZ", zone);
    for (const char* day : days) {
      // 433 seconds is 7 minutes 13 seconds, giving 200 readings per day from offset 0 to 86167.
      // Because 433 is not a multiple of 60, the seconds field keeps changing.
      for (int offset = 0; offset < 86400; offset += 433) {
        // AddSeconds on a default LocalTime gives the clock time `offset` seconds past its zero
        // fields, and that time text is joined to the day.
        std::string text = std::string(day) + " " + TimeText(AddSeconds(LocalTime{}, offset));
        // ASSERT stops at the first mismatch, since a wrong reading would otherwise repeat across
        // hundreds of texts.
        ASSERT_EQ(ParseTime(text), LibraryParseTime(text)) << zone << " " << text;
      }
    }
    // These texts take the less common paths: times skipped or repeated by a change, unpadded
    // fields, a missing time and out-of-range fields. They also cover signs or blanks in front, a
    // T separator, missing seconds, a five-digit year, all zeros and a fraction. Whatever mktime
    // gives, ParseTime must give too.
    for (std::string text :
         {"2024-03-10 02:30:00", "2024-11-03 01:30:00", "2024-3-10 2:5:7", "2024-03-10",
          "2024-02-30 10:00:00", "2024-03-06 24:00:00", "2024-03-07 10:61:00",
          "2024-03-07 10:00:60", "+2024-03-07 10:00:00", " 2024-03-07 10:00:00",
          "2024-03-07T10:00:00", "2024-03-07 10:00", "99999-01-01 00:00:00", "0000-00-00 00:00:00",
          "2024-03-07 10:00:00.5"}) {
      EXPECT_EQ(ParseTime(text), LibraryParseTime(text)) << zone << " " << text;
    }
  }
}

TEST(LocalTimeFromTimeValueTest, GivesLocalFieldsOfPositiveValues) {
  // 3661 seconds past midnight is 01:01:01; 2024-03-07 is a Thursday, which is 4 when Sunday
  // counts as 0.
  auto local = LocalTimeFromTimeValue(1709740800 + 3661);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(DateTimeText(*local), "2024-03-07 01:01:01");
  EXPECT_EQ(local->day_of_week, 4);
  // Zero and negative values give no fields, matching how the reading marks unreadable text.
  EXPECT_FALSE(LocalTimeFromTimeValue(0).has_value());
  EXPECT_FALSE(LocalTimeFromTimeValue(-5).has_value());

  // A month past 12 moves a year-9999 text into the year 10001, which no
  // time text can hold.
  local = LocalTimeFromTimeValue(ParseTime("9999-12-31 23:59:59"));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(DateTimeText(*local), "9999-12-31 23:59:59");
  // The reading accepts month 29 and yields a positive value, so the refusal must come from
  // LocalTimeFromTimeValue itself.
  ASSERT_GT(ParseTime("9999-29-00 00:00:00"), 0);
  EXPECT_FALSE(LocalTimeFromTimeValue(ParseTime("9999-29-00 00:00:00")).has_value());
  // A text the moving helper cannot read gives an empty result even with a zero offset.
  EXPECT_EQ(AddSecondsText("9999-2994-913co:", 0), "");
}

TEST(AddSecondsTest, MovesCalendarFieldsWithoutTimeZones) {
  struct Case {
    LocalTime from;
    int64_t seconds;
    std::string expected;
    int day_of_week;
  } cases[] = {
      {At(2024, 3, 7, 9, 5, 0), 0, "2024-03-07 09:05:00", 4},
      {At(2024, 12, 31, 23, 59, 59), 1, "2025-01-01 00:00:00", 3},
      {At(2024, 1, 1), -1, "2023-12-31 23:59:59", 0},
      {At(2024, 2, 28, 12), 86400, "2024-02-29 12:00:00", 4},
      {At(2023, 2, 28, 12), 86400, "2023-03-01 12:00:00", 3},
      {At(2000, 2, 28), 86400, "2000-02-29 00:00:00", 2},
      {At(1900, 2, 28), 86400, "1900-03-01 00:00:00", 4},
      {At(2024, 3, 7), -45 * 86400, "2024-01-22 00:00:00", 1},
      {At(1970, 1, 1), -1, "1969-12-31 23:59:59", 3},
      // Fields out of range are normalised.
      {At(2024, 13, 1), 0, "2025-01-01 00:00:00", 3},
      {At(2024, 0, 31), 0, "2023-12-31 00:00:00", 0},
      {At(2024, 2, 31), 0, "2024-03-02 00:00:00", 6},
  };
  // 1900 is not a leap year (divisible by 100 but not by 400) while 2000 is, so only the 2000 case
  // reaches February 29. day_of_week counts Sunday as 0; for example, 2024-01-22 is a Monday, 1.
  for (const Case& c : cases) {
    LocalTime from = c.from;
    // A millisecond of 250 is set on every case to show that AddSeconds carries it through
    // unchanged while moving whole seconds.
    from.millisecond = 250;
    LocalTime moved = AddSeconds(from, c.seconds);
    EXPECT_EQ(DateTimeText(moved), c.expected) << DateTimeText(c.from) << " + " << c.seconds;
    EXPECT_EQ(moved.day_of_week, c.day_of_week) << c.expected;
    EXPECT_EQ(moved.millisecond, 250);
  }
}

TEST(AddSecondsTextTest, MovesTextsAndRejectsUnreadableOnes) {
  // AddDaysText always answers with a time part, even for a date-only text; an empty or unreadable
  // text gives an empty answer.
  EXPECT_EQ(AddDaysText("2024-02-28 10:00:00", 2), "2024-03-01 10:00:00");
  EXPECT_EQ(AddDaysText("2024-03-01", -1), "2024-02-29 00:00:00");
  EXPECT_EQ(AddDaysText("", 2), "");
  EXPECT_EQ(AddDaysText("garbage", 2), "");
  EXPECT_EQ(AddSecondsText("2024-12-31 23:59:59", 1), "2025-01-01 00:00:00");
  EXPECT_EQ(AddSecondsText("2024-03-07 10:00:00", -20 * 60), "2024-03-07 09:40:00");
  // The epoch itself parses to 0, which counts as unreadable.
  EXPECT_EQ(AddSecondsText("1970-01-01 08:00:00", 5), "");
  // One second past the epoch parses to 1 and moves normally, so only a value of exactly 0 or
  // below is refused.
  EXPECT_EQ(AddSecondsText("1970-01-01 08:00:01", 5), "1970-01-01 08:00:06");
}

// Each difference is `to` minus `from`; minutes and days drop the remainder toward zero. 172799
// seconds, two days less one second, counts as 2879 minutes and 1 day, and the reverse as -2879
// and -1.
TEST(BetweenTest, DifferencesTruncateTowardZero) {
  struct Case {
    const char* from;
    const char* to;
    int32_t seconds;
    int64_t minutes;
    int64_t days;
  } cases[] = {
      {"2024-03-01 12:00:00", "2024-03-03 11:59:59", 172799, 2879, 1},
      {"2024-03-03 11:59:59", "2024-03-01 12:00:00", -172799, -2879, -1},
      {"2024-03-07", "2024-03-07 00:00:59", 59, 0, 0},
      {"2024-03-07 00:00:59", "2024-03-07", -59, 0, 0},
      {"2024-12-31", "2025-01-01", 86400, 1440, 1},
      // A century does not fit 32 bits: seconds wrap, minutes and days do not.
      {"2000-01-01", "2100-01-01", -1139207296, 52596000, 36525},
  };
  // 2000 to 2100 is 36525 days, or 3155760000 seconds. In 32 bits that wraps to 3155760000 -
  // 4294967296 = -1139207296, while 36525 * 1440 = 52596000 minutes fits.
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsBetween(c.from, c.to), c.seconds) << c.from << " -> " << c.to;
    EXPECT_EQ(MinutesBetween(c.from, c.to), c.minutes) << c.from << " -> " << c.to;
    EXPECT_EQ(DaysBetween(c.from, c.to), c.days) << c.from << " -> " << c.to;
  }
}

// A dashed date is searched for over the whole text first, and a slashed one only when none is
// found. So a later dashed date wins over an earlier slashed one.
TEST(FindDateTextTest, ReturnsFirstDashedThenFirstSlashedMatch) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"下单时间 2024/3/7 09:00", "2024/3/7"},
      {"no digits here", ""},
      {"", ""},
      {"2024/3/8 then 2024-03-07", "2024-03-07"},
      {"at 2024-03-07 12:00:00", "2024-03-07"},
      {"24-3-7", "24-3-7"},
      {"12345-1-1", "2345-1-1"},
      {"2024-1-123", "2024-1-12"},
      {"2024-123-4", ""},
      {"7-3-2024", ""},
      {"2024-3", ""},
  };
  // From the cases: the year takes at most its last four digits (12345-1-1 gives 2345-1-1) and a
  // two-digit year is accepted. The day stops after two digits (2024-1-123 gives 2024-1-12). A
  // three-digit month, a year last, or a missing day finds nothing.
  for (const Case& c : cases) EXPECT_EQ(FindDateText(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace velmora
