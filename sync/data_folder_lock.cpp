/*
 * Shares one file lock among the users of a process by counting them under mutex_. The first
 * Acquire takes the file lock, and a user is counted only when the lock is held. The Release that
 * brings the count to zero gives the file lock back.
 */
#include "sync/data_folder_lock.h"

#include "common/text.h"

namespace velmora {

std::string DescribeLockHolder(const std::string& holder_pid) {
  // Without a process id, a generic phrase stands in for the holder.
  if (holder_pid.empty()) return "另一个程序";
  const std::string program = ProcessProgramName(holder_pid);
  return program.empty() ? FormatText("进程 %s", holder_pid)
                         : FormatText("%s（进程 %s）", program, holder_pid);
}

DataFolderLock::DataFolderLock(std::string data_dir)
    : path_(std::move(data_dir) + kDataFolderLockName) {}

FileLock::Result DataFolderLock::Acquire(std::string& detail) {
  std::lock_guard<std::mutex> guard(mutex_);
  detail.clear();
  if (users_ == 0) {
    const FileLock::Result result = lock_.TryLock(path_, detail);
    // On kBusy or kFailed no user is counted, so the caller must not Release.
    if (result != FileLock::Result::kAcquired) return result;
  }
  ++users_;
  return FileLock::Result::kAcquired;
}

void DataFolderLock::Release() {
  std::lock_guard<std::mutex> guard(mutex_);
  // An unmatched Release is ignored rather than driving the count negative.
  if (users_ == 0) return;
  if (--users_ == 0) lock_.Unlock();
}

}  // namespace velmora
