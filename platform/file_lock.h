// An exclusive lock on a file, so that one process at a time works on a data
// folder.
//
// The lock is the operating system's (flock): it is released when the
// FileLock is destroyed and also when the process ends in any way, so a
// killed holder never leaves a stale lock behind. The file itself stays; it
// holds the process id of the latest holder, for the message of the next
// process that finds it busy. Locks are per FileLock object: a second
// FileLock on the same file in the same process finds it busy too.
//
// Thread safety: one FileLock must not be used from two threads at once.
#pragma once

#include <string>

namespace velmora {

class FileLock {
 public:
  enum class Result {
    kAcquired,  // this object holds the lock now
    kBusy,      // another holder has it; `detail` is its process id text (may be empty)
    kFailed,    // the file could not be created or locked; `detail` says why
  };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates `path` when missing (its folder must exist) and takes the lock
  // without waiting. Calling it again while holding a lock releases that
  // lock first.
  Result TryLock(const std::string& path, std::string& detail);

  // Releases the lock; nothing happens when none is held.
  void Unlock();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The program name of a running process given by its id text, as the system
// keeps it (at most 15 characters); empty when no such process is visible or
// the text is not a process id. Tells who holds a busy lock.
std::string ProcessProgramName(const std::string& pid);

}  // namespace velmora
