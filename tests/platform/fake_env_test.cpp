#include "platform/fake_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

constexpr uint32_t kMinute = 60 * 1000;
constexpr uint32_t kHour = 60 * kMinute;

TEST(FakeEnvTest, SleepOnOneThreadJumpsAtOnce) {
  FakeEnv env;
  uint32_t tick = env.TickCount();
  env.Sleep(5 * kHour);
  EXPECT_EQ(env.ElapsedMs(), 5u * kHour);
  EXPECT_EQ(env.TickCount() - tick, 5u * kHour);
  LocalTime now = env.LocalNow();
  EXPECT_EQ(now.hour, 15);  // started 2024-03-07 10:00:00
  EXPECT_EQ(now.day, 7);
  EXPECT_EQ(now.day_of_week, 4);
}

TEST(FakeEnvTest, TickCountWrapsInUnsigned32Bits) {
  FakeEnv env(FakeEnv::DefaultStart(), 0xFFFFFF00u);
  uint32_t before = env.TickCount();
  env.Sleep(0x200);
  EXPECT_EQ(env.TickCount(), 0x100u);
  EXPECT_EQ(env.TickCount() - before, 0x200u);
}

TEST(FakeEnvTest, WaitTimesOutAfterExactlyItsVirtualTime) {
  FakeEnv env;
  auto manual = env.NewEvent(true, false);
  auto automatic = env.NewEvent(false, false);
  EXPECT_FALSE(manual->Wait(1500));
  EXPECT_EQ(env.ElapsedMs(), 1500u);
  EXPECT_FALSE(automatic->Wait(0));
  EXPECT_EQ(env.ElapsedMs(), 1500u);

  manual->Set();
  EXPECT_TRUE(manual->Wait(kHour));
  EXPECT_TRUE(manual->Wait(kHour));  // stays set
  manual->Reset();
  EXPECT_FALSE(manual->Wait(10));

  automatic->Set();
  EXPECT_TRUE(automatic->Wait(kHour));
  EXPECT_FALSE(automatic->Wait(10));  // consumed by the first wait
  EXPECT_EQ(env.ElapsedMs(), 1520u);
}

// Threads sleeping different periods wake in order of virtual time, each at
// its exact deadline.
TEST(FakeEnvTest, ThreadsWakeInOrderOfTheirDeadlines) {
  FakeEnv env;
  std::optional<FakeEnv::Attach> attach(env);  // both start at virtual 0
  std::mutex mutex;
  std::vector<std::pair<uint64_t, char>> wakes;
  auto sleeper = [&](char name, uint32_t period, int times) {
    return env.StartThread([&, name, period, times] {
      for (int i = 0; i < times; ++i) {
        env.Sleep(period);
        std::lock_guard<std::mutex> lock(mutex);
        wakes.emplace_back(env.ElapsedMs(), name);
      }
    });
  };
  std::thread a = sleeper('a', kMinute, 30);
  std::thread b = sleeper('b', 7 * kMinute, 5);
  attach.reset();
  a.join();
  b.join();

  ASSERT_EQ(wakes.size(), 35u);
  uint64_t a_seen = 0, b_seen = 0;
  for (size_t i = 0; i < wakes.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(wakes[i - 1].first, wakes[i].first) << "at " << i;
    }
    if (wakes[i].second == 'a') {
      EXPECT_EQ(wakes[i].first, ++a_seen * kMinute);
    } else {
      EXPECT_EQ(wakes[i].first, ++b_seen * 7 * kMinute);
    }
  }
  EXPECT_EQ(env.ElapsedMs(), 35u * kMinute);
}

// The shape of a sync thread: one-minute waits on a stop event for hours of
// virtual time, two at once, stopped from the test thread.
TEST(FakeEnvTest, StopEventFromTestThreadEndsLongRunningWaits) {
  FakeEnv env;
  auto stop = env.NewEvent(true, false);
  std::atomic<int> rounds_a{0}, rounds_b{0};
  std::thread a = env.StartThread([&] {
    while (!stop->Wait(kMinute)) ++rounds_a;
  });
  std::thread b = env.StartThread([&] {
    while (!stop->Wait(3 * kMinute)) ++rounds_b;
  });
  env.Sleep(6 * kHour);  // the test thread takes part while it sleeps
  stop->Set();
  env.JoinThread(a);
  env.JoinThread(b);
  EXPECT_GE(rounds_a.load(), 360);
  EXPECT_GE(rounds_b.load(), 120);
}

// Attached, the test thread holds the clock whenever it runs: the same scene
// becomes exact.
TEST(FakeEnvTest, AttachedTestThreadHoldsTheClockWhileItRuns) {
  FakeEnv env;
  FakeEnv::Attach attach(env);
  auto stop = env.NewEvent(true, false);
  std::atomic<int> rounds_a{0}, rounds_b{0};
  std::atomic<uint64_t> a_stopped_at{0};
  std::thread a = env.StartThread([&] {
    while (!stop->Wait(kMinute)) ++rounds_a;
    a_stopped_at = env.ElapsedMs();
  });
  std::thread b = env.StartThread([&] {
    while (!stop->Wait(3 * kMinute)) ++rounds_b;
  });
  env.Sleep(6 * kHour);
  EXPECT_EQ(env.ElapsedMs(), 6u * kHour);
  stop->Set();
  env.JoinThread(a);
  env.JoinThread(b);
  EXPECT_EQ(rounds_a.load(), 360);
  EXPECT_EQ(rounds_b.load(), 120);
  EXPECT_EQ(a_stopped_at.load(), 6u * kHour);
  env.Advance(kMinute);  // alone again, the clock obeys the test thread
  EXPECT_EQ(env.ElapsedMs(), 6u * kHour + kMinute);
}

// In manual mode a scene stops at an exact moment: the test inspects and
// signals with the clock held.
TEST(FakeEnvTest, ManualModeStopsAtExactMoments) {
  FakeEnv env;
  env.SetAutoAdvance(false);
  auto stop = env.NewEvent(true, false);
  std::atomic<int> rounds{0};
  std::atomic<uint64_t> stopped_at{0};
  std::thread worker = env.StartThread([&] {
    while (!stop->Wait(kMinute)) ++rounds;
    stopped_at = env.ElapsedMs();
  });
  env.Advance(10 * kMinute);
  EXPECT_EQ(rounds.load(), 10);
  EXPECT_EQ(env.ElapsedMs(), 10u * kMinute);
  env.Advance(30 * 1000);  // half-way to the next wake-up
  EXPECT_EQ(rounds.load(), 10);
  stop->Set();
  worker.join();
  EXPECT_EQ(stopped_at.load(), 10u * kMinute + 30 * 1000);
  EXPECT_EQ(rounds.load(), 10);
}

TEST(FakeEnvTest, SetWakesWaiterBeforeItsTimeOut) {
  FakeEnv env;
  env.SetAutoAdvance(false);
  auto signal = env.NewEvent(false, false);
  std::atomic<int> result{-1};
  std::atomic<uint64_t> woke_at{0};
  std::thread waiter = env.StartThread([&] {
    result = signal->Wait(kHour) ? 1 : 0;
    woke_at = env.ElapsedMs();
  });
  env.Advance(5 * kMinute);
  signal->Set();
  env.JoinThread(waiter);
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(woke_at.load(), 5u * kMinute);
}

// One Set of an auto-reset event lets exactly one waiter through; a
// manual-reset Set releases every waiter.
TEST(FakeEnvTest, AutoResetReleasesOneWaiterManualResetAll) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    FakeEnv env;
    env.SetAutoAdvance(false);
    auto event = env.NewEvent(manual, false);
    std::mutex mutex;
    std::vector<std::pair<bool, uint64_t>> results;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.push_back(env.StartThread([&] {
        bool set = event->Wait(kHour);
        std::lock_guard<std::mutex> lock(mutex);
        results.emplace_back(set, env.ElapsedMs());
      }));
    }
    env.Advance(kMinute);
    event->Set();
    env.WaitUntilIdle();
    env.Advance(kHour);
    for (auto& t : threads) t.join();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], std::make_pair(true, uint64_t{kMinute}));
    if (manual) {
      EXPECT_EQ(results[1], std::make_pair(true, uint64_t{kMinute}));
    } else {
      EXPECT_EQ(results[1], std::make_pair(false, uint64_t{kHour}));
    }
  }
}

// Two threads that hand a token back and forth through events, sleeping in
// between, still move the clock: each blocked wait counts.
TEST(FakeEnvTest, ThreadsBlockedOnEachOthersEventsStillAdvance) {
  FakeEnv env;
  auto to_a = env.NewEvent(false, false);
  auto to_b = env.NewEvent(false, false);
  std::thread a = env.StartThread([&] {
    for (int i = 0; i < 5; ++i) {
      env.Sleep(1000);
      to_b->Set();
      to_a->Wait(Env::kInfinite);
    }
  });
  std::thread b = env.StartThread([&] {
    for (int i = 0; i < 5; ++i) {
      to_b->Wait(Env::kInfinite);
      env.Sleep(500);
      to_a->Set();
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(env.ElapsedMs(), 7500u);
}

// A thread that joins a sleeping worker through the env is blocked, not
// running: the clock moves on for the worker.
TEST(FakeEnvTest, JoinThroughTheEnvLetsTheJoinedThreadsClockRun) {
  FakeEnv env;
  std::atomic<uint64_t> parent_done{0};
  std::thread parent = env.StartThread([&] {
    std::thread child = env.StartThread([&] { env.Sleep(10 * kMinute); });
    std::thread quick = env.StartThread([] {});
    env.Sleep(kMinute);  // quick has certainly finished by now
    env.JoinThread(quick);
    env.JoinThread(child);
    env.Sleep(kMinute);
    parent_done = env.ElapsedMs();
  });
  parent.join();
  EXPECT_EQ(parent_done.load(), 11u * kMinute);
}

TEST(FakeEnvTest, ExceptionInAThreadIsSwallowed) {
  FakeEnv env;
  std::thread t = env.StartThread([] { throw std::runtime_error("boom"); });
  env.JoinThread(t);
  env.Sleep(kMinute);  // the clock still moves: the thread no longer counts
  EXPECT_EQ(env.ElapsedMs(), uint64_t{kMinute});
}

TEST(FakeEnvTest, WallClockCanBeSetWithoutMovingTicks) {
  FakeEnv env;
  uint32_t tick = env.TickCount();
  LocalTime late{2024, 12, 31, 23, 59, 59, 500, 2};
  env.SetLocalTime(late);
  EXPECT_EQ(env.LocalNow(), late);
  env.Sleep(500);
  LocalTime next_year = env.LocalNow();
  EXPECT_EQ(next_year.year, 2025);
  EXPECT_EQ(next_year.month, 1);
  EXPECT_EQ(next_year.day, 1);
  EXPECT_EQ(next_year.hour, 0);
  EXPECT_EQ(next_year.day_of_week, 3);
  EXPECT_EQ(env.UnixTime(), 1735660800);  // 2025-01-01 00:00:00 +08:00
  EXPECT_EQ(env.TickCount() - tick, 500u);
}

TEST(FakeEnvTest, ClockSetterIsRecordedAndObeysTheConfiguredResult) {
  FakeEnv env;
  LocalTime target{2024, 5, 1, 8, 30, 0, 0, 3};
  EXPECT_TRUE(env.SetLocalClock(target));
  EXPECT_EQ(env.LocalNow(), target);

  env.set_clock_result(false);
  LocalTime other{2030, 1, 1, 0, 0, 0, 0, 2};
  EXPECT_FALSE(env.SetLocalClock(other));
  EXPECT_EQ(env.LocalNow(), target);  // unchanged, like an unprivileged process

  auto calls = env.clock_set_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], target);
  EXPECT_EQ(calls[1], other);
}

}  // namespace
}  // namespace velmora
