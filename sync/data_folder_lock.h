// One program at a time works on a data folder's orders: velmora-sync holds
// this lock for run, once, backfill and clear, the desktop program while it
// syncs or clears. The lock is the file velmora-sync.lock in the data folder
// (platform/file_lock.h), so it also holds between the two programs, and a
// holder that dies releases it.
//
// DataFolderLock shares one file lock among the users of one process (the
// desktop's sync and its clear worker): the first Acquire takes the file
// lock, the last Release gives it back.
//
// Thread safety: Acquire and Release may be called from any thread.
#pragma once

#include <mutex>
#include <string>

#include "platform/file_lock.h"

namespace velmora {

// The lock file's name in the data folder.
inline constexpr char kDataFolderLockName[] = "velmora-sync.lock";

// Who holds a busy lock, for a message: "velmora-sync（进程 1234）", or
// "进程 1234" when its program cannot be told; holder_pid is what FileLock
// reported.
std::string DescribeLockHolder(const std::string& holder_pid);

class DataFolderLock {
 public:
  // data_dir ends with '/'.
  explicit DataFolderLock(std::string data_dir);
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // Counts one more user. kAcquired when this process holds the folder now;
  // kBusy when another process does (detail: its process id text); kFailed
  // when the lock file could not be used (detail says why). Only kAcquired
  // is to be released.
  FileLock::Result Acquire(std::string& detail);
  void Release();

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  std::mutex mutex_;
  FileLock lock_;  // guarded by mutex_
  int users_ = 0;  // guarded by mutex_
};

}  // namespace velmora
