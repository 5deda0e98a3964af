#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "common/threads.h"
#include "platform/fake_env.h"

namespace velmora {
namespace {

TEST(WaitAndCloseThreadsTest, JoinsEveryRunningSlotAndSkipsEmptyOnes) {
  FakeEnv env;
  std::array<std::thread, kMaxThreadSlots> slots;
  std::atomic<int> finished{0};
  for (int slot : {0, 5, 99}) {
    slots[slot] = env.StartThread([&env, &finished, slot] {
      env.Sleep(60000u * (slot + 1));  // virtual minutes, no real wait
      ++finished;
    });
  }
  WaitAndCloseThreads(env, slots);
  EXPECT_EQ(finished.load(), 3);
  for (const std::thread& thread : slots) EXPECT_FALSE(thread.joinable());
  EXPECT_GE(env.ElapsedMs(), 100u * 60000u);
  // Empty slots only: nothing to wait for.
  WaitAndCloseThreads(env, slots);
}

}  // namespace
}  // namespace velmora
