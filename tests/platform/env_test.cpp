#include "platform/env.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(LocalTimeTest, ConvertsInTheCurrentZone) {
  LocalTime epoch = LocalTimeFromUnix(0);  // tests run with TZ=Asia/Shanghai
  EXPECT_EQ(epoch, (LocalTime{1970, 1, 1, 8, 0, 0, 0, 4}));
  {
    ScopedEnvVar utc("TZ", "UTC");
    EXPECT_EQ(LocalTimeFromUnix(0).hour, 0);
    EXPECT_EQ(UnixFromLocalTime(LocalTime{1970, 1, 1, 0, 0, 0, 0, 0}), 0);
  }
  EXPECT_EQ(LocalTimeFromUnix(0).hour, 8);

  LocalTime t{2024, 2, 29, 23, 59, 59, 0, 4};
  EXPECT_EQ(LocalTimeFromUnix(UnixFromLocalTime(t)), t);
  // Out-of-range fields roll over, as callers that add days rely on.
  LocalTime rolled{2024, 12, 32, 0, 0, 0, 0, 0};
  EXPECT_EQ(LocalTimeFromUnix(UnixFromLocalTime(rolled)), (LocalTime{2025, 1, 1, 0, 0, 0, 0, 3}));
}

TEST(LocalTimeTest, AgreesWithTheLibraryInEveryZoneAcrossItsChanges) {
  // Zones with daylight saving (one shifting by half an hour), a half-hour
  // offset and none, across their 2024 changes; steps forward of 7 minutes
  // 13 seconds, each followed by a step back into the previous hour.
  auto library = [](int64_t seconds) {
    tzset();
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     0,          tm.tm_wday};
  };
  const int64_t starts[] = {1709942400, 1712275200, 1728086400, 1730505600, 1735603200};
  for (const char* zone : {"America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
    ScopedEnvVar tz("TZ", zone);
    for (int64_t start : starts) {
      for (int64_t t = start; t < start + 2 * 86400; t += 433) {
        ASSERT_EQ(LocalTimeFromUnix(t), library(t)) << zone << " " << t;
        ASSERT_EQ(LocalTimeFromUnix(t - 3000), library(t - 3000)) << zone << " " << t - 3000;
      }
    }
  }
  EXPECT_EQ(LocalTimeFromUnix(0).hour, 8);  // back in the tests' zone
}

TEST(RealEnvTest, ClockReadings) {
  Env& env = DefaultEnv();
  uint32_t before = env.TickCount();
  env.Sleep(20);
  EXPECT_GE(env.TickCount() - before, 20u);
  EXPECT_LT(env.TickCount() - before, 10000u);

  int64_t unix_now = env.UnixTime();
  LocalTime now = env.LocalNow();
  EXPECT_LE(std::llabs(UnixFromLocalTime(now) - unix_now), 2);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

TEST(RealEnvTest, EventsWithTimeOuts) {
  Env& env = DefaultEnv();
  auto automatic = env.NewEvent(false, true);
  EXPECT_TRUE(automatic->Wait(0));
  EXPECT_FALSE(automatic->Wait(5));  // consumed

  auto manual = env.NewEvent(true, false);
  EXPECT_FALSE(manual->Wait(5));
  std::atomic<int> woken{0};
  std::thread a = env.StartThread([&] { woken += manual->Wait(Env::kInfinite); });
  std::thread b = env.StartThread([&] { woken += manual->Wait(60000); });
  manual->Set();
  env.JoinThread(a);
  env.JoinThread(b);
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(manual->Wait(0));
  manual->Reset();
  EXPECT_FALSE(manual->Wait(0));
}

TEST(RealEnvTest, StartedThreadSwallowsExceptions) {
  std::thread t = DefaultEnv().StartThread([] { throw std::runtime_error("boom"); });
  DefaultEnv().JoinThread(t);
  SUCCEED();
}

// Without the privilege the clock setter fails and the clock stays. Run in a
// child that gives up root, so the test can never move the machine's clock.
TEST(RealEnvTest, ClockSetterWithoutPrivilegeChangesNothing) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    Env& env = DefaultEnv();
    int64_t before = env.UnixTime();
    LocalTime far = LocalTimeFromUnix(before + 365LL * 24 * 3600);
    if (env.SetLocalClock(far)) _exit(11);
    if (std::llabs(env.UnixTime() - before) > 5) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmora
