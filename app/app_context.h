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
// - The session (session_key, taobao_user_id, taobao_user_nick,
//   session_expire_time, alimama_member_id, session_state) is written by the
//   session and authorization workers while the sync and report threads read
//   it: workers use ReadSession() / WriteSession(), which copy it whole under
//   a lock, so no reader sees half of an old session and half of a new one.
//   session_state and session_check_tick are atomic and may also be read or
//   set alone.
// - alimama_cookie, alimama_member_nick and share_mobile are written by the
//   authorization window's threads; read them under session_mutex too.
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

// One consistent copy of the affiliate session.
struct SessionSnapshot {
  std::string session_key;
  std::string taobao_user_id;
  std::string taobao_user_nick;
  std::string session_expire_time;
  int64_t alimama_member_id = 0;
  int32_t session_state = 0;  // 0 unknown, 1 authorised session held, 2 none / rejected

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
  // The main window, opaque to the core; set by the desktop program when it
  // creates the window (null in velmora-sync and in tests).
  void* main_window = nullptr;

  // The signed-in Karvo account.
  int64_t user_id = 0;
  std::string nickname;
  std::string mobile;
  std::string token;
  int32_t edition = 0;
  int32_t data_mode = 0;

  // The affiliate session; see ReadSession / WriteSession.
  std::string session_key;
  std::string taobao_user_id;
  std::string taobao_user_nick;
  std::string session_expire_time;
  std::atomic<int32_t> session_state{0};
  std::atomic<uint32_t> session_check_tick{0};  // Env tick of the latest session check
  std::string share_mobile;

  // The affiliate member identity.
  int64_t alimama_member_id = 0;
  std::string alimama_cookie;
  std::string alimama_member_nick;

  // Owned helpers.
  std::unique_ptr<LogWriter> log;
  std::unique_ptr<OrderTable> order_store;  // on data_dir + "order.db"
  Settings settings;
  Env* env = &DefaultEnv();  // never null; tests install a FakeEnv
  ServiceEndpoints services;

  // Guards the session fields and the member identity texts.
  mutable std::mutex session_mutex;

  // Which order API host a page asks first; kept by net/order_fetch.cpp.
  struct OrderHostChoice {
    std::mutex mutex;
    int pages_needing_fallback = 0;  // in a row, while the primary is asked first
    bool fallback_first = false;
    uint32_t fallback_first_since = 0;  // Env tick
  } order_host_choice;

  SessionSnapshot ReadSession() const;
  void WriteSession(const SessionSnapshot& session);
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
