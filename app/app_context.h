// AppContext: the one process-wide state record of the main program (and of
// velmora-sync): folders, command line, the signed-in account, the affiliate
// session and member identity, and the owned log writer, order store,
// settings, clock (Env) and service endpoints. Reach it through App().
//
// Who writes what, and how to read it safely:
// - Folders, command line, log, order_store, settings, env and services are
//   set at start-up (InitializeAppContext) before any worker thread runs, and
//   only read afterwards.
// - The account fields (user_id ... data_mode) are written by the login
//   thread before the main window exists, and only read afterwards.
// - The session (SessionSnapshot: the affiliate session, the member identity
//   and the shared-session mobile) is written by the session and
//   authorization workers while the sync and report threads read it. It is
//   private and copied or edited whole under one lock (Session, SetSession,
//   EditSession), so no reader sees half of an old session and half of a new
//   one. session_check_tick is atomic.
//
// Text fields are UTF-8. The record lives for the whole process and is never
// copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/log_writer.h"
#include "app/services.h"
#include "app/settings.h"
#include "app/version.h"
#include "platform/env.h"
#include "store/order_table.h"

namespace velmora {

enum class SessionState : int32_t {
  kUnknown = 0,        // not asked yet, or reset after a new authorization
  kAuthorised = 1,     // the session service holds a key for the account
  kNotAuthorised = 2,  // none held, or the order API rejected it
};

// One consistent copy of the affiliate session and member identity.
struct SessionSnapshot {
  std::string session_key;
  std::string taobao_user_id;
  std::string taobao_user_nick;
  std::string session_expire_time;
  SessionState state = SessionState::kUnknown;
  int64_t alimama_member_id = 0;
  std::string alimama_cookie;  // the affiliate pages' cookie text
  std::string alimama_member_nick;
  std::string share_mobile;  // when set, the session is the one shared by this account

  bool operator==(const SessionSnapshot&) const = default;
};

class AppContext {
 public:
  static constexpr const char* version = kVersion;

  AppContext() = default;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // Folders, each ending with '/'.
  std::string exe_dir;
  std::string data_dir;  // per-user data folder (platform/folders.h)
  std::string temp_dir;  // data_dir + "temp/"
  std::string log_dir;   // data_dir + "log/"
  std::string command_line;

  // The signed-in Karvo account.
  int64_t user_id = 0;
  std::string nickname;
  std::string mobile;
  std::string token;
  int32_t edition = 0;
  int32_t data_mode = 0;

  std::atomic<uint32_t> session_check_tick{0};  // Env tick of the latest session check

  // Owned helpers.
  std::unique_ptr<LogWriter> log;
  std::unique_ptr<OrderTable> order_store;  // on data_dir + "order.db"
  Settings settings;
  Env* env = &DefaultEnv();  // never null; tests install a FakeEnv
  ServiceEndpoints services;

  // Which order API host a page asks first; kept by net/order_fetch.cpp.
  struct OrderHostChoice {
    std::mutex mutex;
    int pages_needing_fallback = 0;  // in a row, while the primary is asked first
    bool fallback_first = false;
    uint32_t fallback_first_since = 0;  // Env tick
  } order_host_choice;

  // The session, copied, replaced or edited whole under its lock.
  SessionSnapshot Session() const;
  void SetSession(const SessionSnapshot& session);
  template <typename Edit>
  void EditSession(Edit&& edit) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    edit(session_);
  }
  SessionState session_state() const;
  void set_session_state(SessionState state);

 private:
  mutable std::mutex session_mutex_;
  SessionSnapshot session_;
};

// The one process-wide instance. Never null.
AppContext& App();

// Replaces the instance with a fresh one. Only for tests, with no other
// thread using App().
void ResetAppForTest();

// The non-window part of start-up: resolves the folders (data folder created
// when missing, temp folder too; the log folder comes with the first line),
// remembers the command line (debug mode), creates the log writer and writes
// the start-up lines, writes the version entry and loads the remembered
// account, creates the order store handle and loads the service endpoints.
// Uses app.env for the log's clock. Failures are ignored as logging and
// settings ignore them.
void InitializeAppContext(AppContext& app, const std::string& command_line);

}  // namespace velmora
