/*
 * Persists key-value facts for the status display in one INI file in the data folder. The Record
 * methods gather values from App() and write them key by key through Write, and Read returns them
 * later.
 */
#include "cli/runner_state.h"

#include "app/app_context.h"
#include "platform/folders.h"
#include "platform/ini_file.h"

namespace velmora {

// The path is fixed at construction: the data folder with a trailing slash, plus kRunnerStateName.
RunnerState::RunnerState(std::string data_dir)
    : path_(WithSlash(std::move(data_dir)) + kRunnerStateName) {}

void RunnerState::Write(const std::string& section, const std::string& key,
                        const std::string& value) {
  // The lock covers one key at a time, so a record of several keys is not written as a unit. A
  // concurrent Read takes no lock and may see some keys new and some old.
  std::lock_guard<std::mutex> lock(mutex_);
  WriteIniValue(path_, section, key, value);
}

std::string RunnerState::Read(const std::string& section, const std::string& key) const {
  // A missing file, section or key reads as an empty text.
  return ReadIniValue(path_, section, key, "");
}

void RunnerState::RecordAccount(const std::string& mobile) {
  AppContext& app = App();
  Write("account", "mobile", mobile);
  Write("account", "user_id", std::to_string(app.user_id));
  Write("account", "nickname", app.nickname);
}

void RunnerState::RecordSession(const std::string& checked_at) {
  AppContext& app = App();
  SessionSnapshot session = app.Session();
  // The state enum is stored as its integer value.
  Write("session", "state", std::to_string(static_cast<int32_t>(session.state)));
  Write("session", "member_id", std::to_string(session.alimama_member_id));
  Write("session", "expire", session.session_expire_time);
  Write("session", "checked_at", checked_at);
}

void RunnerState::RecordPass(SyncPass pass, const std::string& finished_at) {
  Write("passes", PassKey(pass), finished_at);
}

const char* PassKey(SyncPass pass) {
  switch (pass) {
    case SyncPass::kRealtime:
      return "realtime";
    case SyncPass::kDay:
      return "day";
    case SyncPass::kBackfill15:
      return "backfill15";
    case SyncPass::kBackfill45:
      return "backfill45";
  }
  // Any value outside the four named passes is filed under "other".
  return "other";
}

}  // namespace velmora
