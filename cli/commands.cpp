#include "cli/commands.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/app_context.h"
#include "cli/preflight.h"
#include "cli/terminal_views.h"
#include "common/time_text.h"
#include "net/account_client.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "sync/order_report.h"
#include "sync/sync_supervisor.h"

namespace velmora {

namespace {

// Test hook: with VELMORA_KILL_AFTER_UPLOAD=N the process kills itself with
// SIGKILL right after the Nth batch the partner system accepted, before that
// batch is saved locally. Tests use it to show that nothing is lost when the
// machine dies at the worst moment.
void InstallKillHook(SyncControl& control) {
  const char* value = std::getenv("VELMORA_KILL_AFTER_UPLOAD");
  if (value == nullptr || *value == '\0') return;
  int limit = std::atoi(value);
  auto accepted = std::make_shared<int>(0);
  control.after_upload_accepted = [limit, accepted] {
    if (++*accepted >= limit) raise(SIGKILL);
  };
}

int Login(const CliOptions& options, LogSink& log) {
  AppContext& app = App();
  LoginInput input;
  if (options.mobile) {
    input.mobile = *options.mobile;
    input.password = *options.password;
    input.remember = options.remember;
  } else {
    input.mobile = app.settings.username;
    input.password = app.settings.password;
    // Keep the remembered password remembered.
    input.remember = !input.password.empty() || options.remember;
  }
  if (input.mobile.empty()) {
    std::fprintf(stderr,
                 "velmora-sync: 没有账号：请给出 --mobile 和 --password，或者先加 --remember "
                 "登录一次\n");
    return kExitUsage;
  }
  TerminalLoginView view(log);
  TerminalPrompter prompter(log);
  if (!RunLoginAttempt(view, prompter, input)) {
    return prompter.warned() ? kExitUnreachable : kExitLoginFailed;
  }
  if (options.share_mobile) {
    std::lock_guard<std::mutex> lock(app.session_mutex);
    app.share_mobile = *options.share_mobile;
  }
  return kExitOk;
}

int ExitStatusOf(SyncOutcome outcome) {
  switch (outcome) {
    case SyncOutcome::kOk:
      return kExitOk;
    case SyncOutcome::kNoSession:
      return kExitNoSession;
    case SyncOutcome::kFailed:
      break;
  }
  return kExitFailure;
}

// Blocks SIGINT and SIGTERM in every thread started after this call and hands
// them to one waiting thread, which signals `stop`. Nothing async-signal-unsafe
// runs in a handler that way.
std::thread StopOnSignals(Event& stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return std::thread([signals, &stop] {
    int received = 0;
    sigwait(&signals, &received);
    stop.Set();
  });
}

std::string CsvField(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

int Report(const CliOptions& options, Env& env, LogSink& log, FILE* out) {
  ReportCheck check = CheckReportQuery(env, options.report_from, options.report_to);
  if (!check.ok) {
    log.AddLogLine(check.title + ": " + check.text);
    return kExitFailure;
  }
  // Allowed, as in the report window, but nothing can be found.
  if (options.report_to < options.report_from) {
    log.AddLog("结束日期 %s 早于开始日期 %s，查询范围为空", options.report_to, options.report_from);
  }
  std::vector<OrderRecord> orders;
  ApiResult result = QueryReportOrders(options.report_from, options.report_to, orders);
  if (result.code == 5) {
    log.AddLog("授权无效: 联盟授权无效，请重新登录联盟授权");
    return kExitNoSession;
  }
  ReportFilter filter = ReportFilter::kAll;
  if (options.report_status == "valid") filter = ReportFilter::kValid;
  if (options.report_status == "invalid") filter = ReportFilter::kInvalid;
  if (options.report_status == "settled") filter = ReportFilter::kSettled;
  ReportList list = BuildReportList(orders, options.report_keyword, options.report_pid, filter);

  if (!options.report_csv.empty()) {
    std::ofstream csv(options.report_csv, std::ios::binary | std::ios::trunc);
    for (int column = 0; column < kReportColumns; ++column) {
      csv << (column ? "," : "") << CsvField(kReportHeaders[column]);
    }
    csv << "\r\n";
    for (const auto& row : list.rows) {
      for (int column = 0; column < kReportColumns; ++column) {
        // Cells without the list's padding; every cell is a quoted text, so
        // order numbers stay text instead of turning into rounded numbers.
        csv << (column ? "," : "") << CsvField(Trimmed(row[column]));
      }
      csv << "\r\n";
    }
    csv.close();
    if (!csv) {
      std::fprintf(stderr, "velmora-sync: cannot write %s\n", options.report_csv.c_str());
      return kExitFailure;
    }
  } else {
    std::string header;
    for (int column = 0; column < kReportColumns; ++column) {
      header += (column ? "\t" : "") + std::string(kReportHeaders[column]);
    }
    std::fprintf(out, "%s\n", header.c_str());
    for (const auto& row : list.rows) {
      std::string line;
      for (int column = 0; column < kReportColumns; ++column) {
        line += (column ? "\t" : "") + row[column];
      }
      std::fprintf(out, "%s\n", line.c_str());
    }
  }
  std::fprintf(out, "总订单数 %s\n有效订单 %s\n失效订单 %s\n已确认收货 %s\n",
               list.AllText().c_str(), list.ValidText().c_str(), list.InvalidText().c_str(),
               list.SettledText().c_str());
  std::fflush(out);
  return result.code == 0 ? kExitOk : kExitFailure;
}

// Deletes the account's local orders once the user agreed: on a terminal
// by answering the question, otherwise by --yes (checked before sign-in).
int Clear(const CliOptions& options, LogSink& log) {
  AppContext& app = App();
  if (!options.yes) {
    std::fprintf(stderr,
                 "删除账号 %s 的全部本地订单（%s）？输入 y 确认: ", app.settings.username.c_str(),
                 app.order_store->db_path.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof(answer), stdin) == nullptr ||
        (std::strcmp(answer, "y\n") != 0 && std::strcmp(answer, "Y\n") != 0 &&
         std::strcmp(answer, "yes\n") != 0)) {
      std::fprintf(stderr, "velmora-sync: 没有删除任何订单\n");
      return kExitFailure;
    }
  }
  int removed = 0;
  if (!app.order_store->ClearOrders(app.user_id, &removed)) {
    log.AddLog("清除本地订单失败");
    return kExitFailure;
  }
  std::string line = FormatText("已清除本地订单 %d 条", removed);
  log.AddLogLine(line);
  if (app.log) app.log->WriteOutput(line);
  return kExitOk;
}

// What must hold before anything is signed in to or started: exit status 0
// when the command may go on.
int Preflight(const CliOptions& options, FileLock& lock) {
  std::string error;
  if (!CheckNamedServicesFile(options, error) ||
      (!options.report_csv.empty() && !CheckOutputFile(options.report_csv, error))) {
    std::fprintf(stderr, "velmora-sync: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.command == "clear" && !options.yes && !isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "velmora-sync: clear 不在终端上运行时须加 --yes 确认删除\n");
    return kExitUsage;
  }
  if (!NeedsDataFolderToItself(options.command)) return kExitOk;
  const std::string folder = UserDataFolder();
  CreateFolders(folder);
  std::string detail;
  switch (lock.TryLock(folder + kRunnerLockName, detail)) {
    case FileLock::Result::kAcquired:
      return kExitOk;
    case FileLock::Result::kBusy:
      std::fprintf(stderr,
                   "velmora-sync: 数据目录 %s 正由另一个 velmora-sync（进程 %s）使用，"
                   "请等它结束后再试\n",
                   folder.c_str(), detail.empty() ? "?" : detail.c_str());
      return kExitBusy;
    case FileLock::Result::kFailed:
      break;
  }
  std::fprintf(stderr, "velmora-sync: 无法锁定数据目录：%s\n", detail.c_str());
  return kExitFailure;
}

}  // namespace

int RunCliCommand(const CliOptions& options, const std::string& command_line, FILE* out) {
  if (!options.data_dir.empty()) setenv("VELMORA_DATA_DIR", options.data_dir.c_str(), 1);
  if (!options.services.empty()) setenv("VELMORA_SERVICES", options.services.c_str(), 1);

  // Held until the process ends; the system drops it if the process dies.
  FileLock data_folder_lock;
  if (int status = Preflight(options, data_folder_lock); status != kExitOk) return status;

  Env& env = *App().env;
  // `run` ends on SIGINT or SIGTERM. The signals are blocked before any thread
  // exists, so every thread inherits the mask and only the waiter sees them.
  // The event lives for the rest of the process: the detached waiter holds it.
  Event* stop = nullptr;
  if (options.command == "run") {
    stop = env.NewEvent(true, false).release();
    StopOnSignals(*stop).detach();
  }
  TerminalLogSink log(env, out);
  InitializeAppContext(App(), command_line);

  int status = Login(options, log);
  if (status != kExitOk) return status;
  const std::string& command = options.command;
  if (command == "login") {
    return kExitOk;
  }
  if (command == "clear") return Clear(options, log);
  SyncSupervisor supervisor(env, log);
  InstallKillHook(supervisor.control());
  // `run` waits for a session through the session loop; the others need one
  // now.
  if (command == "run") return ExitStatusOf(supervisor.Run(*stop));
  status = ExitStatusOf(supervisor.RequireSession());
  if (status != kExitOk) return status;
  if (command == "report") return Report(options, env, log, out);
  if (command == "once") return ExitStatusOf(supervisor.Once());
  return ExitStatusOf(supervisor.Backfill(options.backfill_days));
}

}  // namespace velmora
