// What velmora-sync remembers between its runs for `velmora-sync status`:
// the account of the last sign-in, the session of the last check and when
// each pass last finished. Kept in "velmora-sync.state" (INI) in the data
// folder; the back-fill stamps stay where the engine keeps them.
//
// Thread safety: Record* may be called from the sync threads at once; writes
// are serialised inside. Failures to write are ignored: the state only serves
// the status display.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "sync/sync_control.h"

namespace velmora {

inline constexpr char kRunnerStateName[] = "velmora-sync.state";

class RunnerState {
 public:
  explicit RunnerState(std::string data_dir);

  // After a sign-in with `mobile`: it, and user id and nickname from App().
  void RecordAccount(const std::string& mobile);
  // After a session query: state, member id and expiry from App().
  void RecordSession(const std::string& checked_at);
  // When a pass finished (a local date-time text).
  void RecordPass(SyncPass pass, const std::string& finished_at);

  std::string Read(const std::string& section, const std::string& key) const;
  const std::string& path() const { return path_; }

 private:
  void Write(const std::string& section, const std::string& key, const std::string& value);

  std::string path_;
  std::mutex mutex_;
};

// The key of a pass in the [passes] section.
const char* PassKey(SyncPass pass);

}  // namespace velmora
