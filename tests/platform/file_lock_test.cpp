/*
 * Checks that FileLock lets only one object hold a lock file at a time, even inside one process. A
 * second TryLock gets kBusy with the holder's process id in detail. Unlock or destruction frees
 * the lock. A path in a missing folder gives kFailed with that path in detail.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(FileLockTest, OneHolderAtATimeAndTheNextLearnsWho) {
  TempDir dir;
  const std::string path = dir.File("lock");
  std::string detail;
  FileLock first, second;
  ASSERT_EQ(first.TryLock(path, detail), FileLock::Result::kAcquired) << detail;
  EXPECT_TRUE(first.held());

  EXPECT_EQ(second.TryLock(path, detail), FileLock::Result::kBusy);
  // Both lock objects live in this process, so the holder's id reported is our own.
  EXPECT_EQ(detail, std::to_string(getpid()));
  EXPECT_FALSE(second.held());

  first.Unlock();
  EXPECT_EQ(second.TryLock(path, detail), FileLock::Result::kAcquired) << detail;
  EXPECT_EQ(first.TryLock(path, detail), FileLock::Result::kBusy);
  {
    FileLock scoped;  // released when destroyed
    second.Unlock();
    EXPECT_EQ(scoped.TryLock(path, detail), FileLock::Result::kAcquired);
  }
  EXPECT_EQ(first.TryLock(path, detail), FileLock::Result::kAcquired);

  FileLock nowhere;
  EXPECT_EQ(nowhere.TryLock(dir.File("missing/lock"), detail), FileLock::Result::kFailed);
  EXPECT_NE(detail.find("missing/lock"), std::string::npos) << detail;
}

}  // namespace
}  // namespace velmora
