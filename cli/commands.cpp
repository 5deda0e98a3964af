#include "cli/commands.h"

#include <algorithm>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/app_context.h"
#include "app/settings.h"
#include "cli/preflight.h"
#include "cli/runner_state.h"
#include "cli/terminal_views.h"
#include "common/time_text.h"
#include "net/account_client.h"
#include "net/session_client.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/registry_file.h"
#include "sync/backfill.h"
#include "sync/data_folder_lock.h"
#include "sync/order_report.h"
#include "sync/realtime_sync.h"
#include "sync/report_export.h"
#include "sync/sync_supervisor.h"

namespace velmora {

namespace {

// Test hook (platform/crash_point.h): a batch the partner system accepted is a
// place where a crash test may kill the process, before the batch is stored.
void InstallKillHook(SyncControl& control) {
  control.after_upload_accepted = [] { CrashPoint("accepted"); };
}

// The account a sign-in uses: the command line's, else the remembered one.
std::string LoginMobile(const CliOptions& options) {
  return options.mobile ? *options.mobile : App().settings.username;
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
  // A login asked to remember the account has not done its work when the
  // settings file did not take it.
  if (input.remember && FindIniValue(app.settings.path, "Karvo", "username") != input.mobile) {
    std::fprintf(stderr, "velmora-sync: 无法把账号记在设置文件 %s 里\n", app.settings.path.c_str());
    return kExitFailure;
  }
  if (options.share_mobile) {
    app.EditSession(
        [&options](SessionSnapshot& session) { session.share_mobile = *options.share_mobile; });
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
  if (result.code == kFetchSessionRejected) {
    log.AddLog("授权无效: 联盟授权无效，请重新登录联盟授权");
    return kExitNoSession;
  }
  ReportFilter filter = ReportFilter::kAll;
  if (options.report_status == "valid") filter = ReportFilter::kValid;
  if (options.report_status == "invalid") filter = ReportFilter::kInvalid;
  if (options.report_status == "settled") filter = ReportFilter::kSettled;
  ReportSelection list =
      SelectReportOrders(orders, options.report_keyword, options.report_pid, filter);

  // With a file to save the rows go there; otherwise they are printed.
  if (options.report_csv.empty() && options.report_xlsx.empty()) {
    std::string header;
    for (int column = 0; column < kReportColumns; ++column) {
      header += (column ? "\t" : "") + std::string(kReportHeaders[column]);
    }
    std::fprintf(out, "%s\n", header.c_str());
    for (uint32_t index : list.shown) {
      std::vector<std::string> row = ReportRow(orders[index]);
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
  bool saved = true;
  for (const auto& [path, type] : {std::pair{options.report_csv, ReportFileType::kCsv},
                                   std::pair{options.report_xlsx, ReportFileType::kXlsx}}) {
    std::string error;
    if (!path.empty() && !WriteReportFile(path, type, orders, list, error)) {
      std::fprintf(stderr, "velmora-sync: %s\n", error.c_str());
      saved = false;
    }
  }
  return result.code == kFetchOk && saved ? kExitOk : kExitFailure;
}

// Deletes the account's local orders once the user agreed: on a terminal
// by answering the question, otherwise by --yes (checked before sign-in).
int Clear(const CliOptions& options, LogSink& log) {
  AppContext& app = App();
  if (!options.yes) {
    std::fprintf(stderr, "删除账号 %s（用户ID %lld）的全部本地订单（%s）？输入 y 确认: ",
                 LoginMobile(options).c_str(), static_cast<long long>(app.user_id),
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

// Moves a damaged order file aside so the next run starts a fresh table; a
// sound file is left alone.
int MoveDamagedDb(Env& env, LogSink& log) {
  const std::string& path = App().order_store->db_path;
  std::string why;
  if (!OrderFileIsDamaged(path, &why)) {
    log.AddLogLine(FormatText("本地订单数据库%s没有损坏，未做改动", path));
    return kExitFailure;
  }
  std::string stamp = NowText(env, 0);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  std::replace(stamp.begin(), stamp.end(), ' ', '-');
  std::string error;
  std::optional<std::string> moved = MoveOrderFileAside(path, stamp, &error);
  if (!moved) {
    log.AddLogLine(FormatText("无法移走损坏的本地订单数据库%s：%s", path, error));
    return kExitFailure;
  }
  log.AddLogLine(
      FormatText("损坏的本地订单数据库（%s）已移到%s；下次同步使用新的数据库，"
                 "之后的补传会重新上传合伙人分销系统可能缺少的订单",
                 why, *moved));
  return kExitOk;
}

// What must hold before anything is signed in to or started: exit status 0
// when the command may go on.
int Preflight(const CliOptions& options, FileLock& lock) {
  std::string error;
  if (!CheckNamedServicesFile(options, error) ||
      (!options.report_csv.empty() && !CheckOutputFile(options.report_csv, error)) ||
      (!options.report_xlsx.empty() && !CheckOutputFile(options.report_xlsx, error))) {
    std::fprintf(stderr, "velmora-sync: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.command == "clear" && !options.yes && !isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "velmora-sync: clear 不在终端上运行时须加 --yes 确认删除\n");
    return kExitUsage;
  }
  const std::string folder = UserDataFolder();
  if (!CheckDataFolder(folder, error)) {
    std::fprintf(stderr, "velmora-sync: %s\n", error.c_str());
    return kExitFailure;
  }
  // Not fatal: a run with the account on its command line still does its
  // work, and one whose work is to write such a file fails on the write.
  for (const auto& [label, path] :
       {std::pair<std::string, std::string>{"设置文件", folder + "config.cfg"},
        {"注册表文件", RegistryFilePath()}}) {
    if (!CheckLocalFile(label, path, error))
      std::fprintf(stderr, "velmora-sync: %s\n", error.c_str());
  }
  if (!NeedsDataFolderToItself(options.command)) return kExitOk;
  std::string detail;
  switch (lock.TryLock(folder + kDataFolderLockName, detail)) {
    case FileLock::Result::kAcquired:
      return kExitOk;
    case FileLock::Result::kBusy:
      // The holder may be another velmora-sync or the desktop program's sync.
      std::fprintf(stderr, "velmora-sync: 数据目录 %s 正由 %s 使用，请等它结束后再试\n",
                   folder.c_str(), DescribeLockHolder(detail).c_str());
      return kExitBusy;
    case FileLock::Result::kFailed:
      break;
  }
  std::fprintf(stderr, "velmora-sync: 无法锁定数据目录：%s\n", detail.c_str());
  return kExitFailure;
}

// When `pass` is next due, as the sync threads decide it: an interval after
// the pass for the real-time cycle and the 24-hour sync, minutes after the
// stamp for the longer back-fills (retried hourly while no run succeeds).
std::string NextPassText(Env& env, SyncPass pass, const std::string& last) {
  if (last.empty()) return "";
  switch (pass) {
    case SyncPass::kRealtime:
      return AddSecondsText(last, kCycleIntervalMs / 1000);
    case SyncPass::kDay:
      return AddSecondsText(last, kDaySyncIntervalMs / 1000);
    case SyncPass::kBackfill15:
    case SyncPass::kBackfill45:
      break;
  }
  int minutes = pass == SyncPass::kBackfill15 ? kBackfill15Minutes : kBackfill45Minutes;
  std::string due = AddSecondsText(last, static_cast<int64_t>(minutes) * 60);
  std::string now = NowText(env, 0);
  return due.empty() || due < now ? "" : due;
}

std::string StampOf(SyncPass pass) {
  return RegistryReadText(kBackfillKey, pass == SyncPass::kBackfill45 ? kStamp45Name : kStamp15Name)
      .text;
}

const char* PassName(SyncPass pass) {
  switch (pass) {
    case SyncPass::kRealtime:
      return "实时同步";
    case SyncPass::kDay:
      return "24小时同步";
    case SyncPass::kBackfill15:
      return "15天补传";
    case SyncPass::kBackfill45:
      return "45天补传";
  }
  return "";
}

// After each pass of `run`: remembered for `status`, and the next one named.
void SayNextPass(Env& env, LogSink& log, RunnerState& state, SyncPass pass) {
  const std::string now = NowText(env, 0);
  state.RecordPass(pass, now);
  bool stamped = pass == SyncPass::kBackfill15 || pass == SyncPass::kBackfill45;
  std::string next = NextPassText(env, pass, stamped ? StampOf(pass) : now);
  if (next.empty()) next = AddSecondsText(now, 3600) + "（上次没有取到订单，一小时后再试）";
  log.AddLog("%s完成，下次%s约在 %s", PassName(pass), PassName(pass), next);
}

// `status`: what this data folder holds, without the network unless --check.
int Status(const CliOptions& options, Env& env, LogSink& log, FILE* out) {
  AppContext& app = App();
  RunnerState state(app.data_dir);
  std::string user_id = state.Read("account", "user_id");
  std::string mobile = state.Read("account", "mobile");
  std::string nickname = state.Read("account", "nickname");
  if (options.check) {
    int status = Login(options, log);
    if (status != kExitOk) return status;
    RefreshSession();
    mobile = LoginMobile(options);
    state.RecordAccount(mobile);
    state.RecordSession(NowText(env, 0));
    user_id = std::to_string(app.user_id);
    nickname = app.nickname;
  }
  if (mobile.empty()) mobile = app.settings.username;
  // Labels padded to one column on a terminal, where a Chinese character
  // takes two cells.
  auto line = [out](const std::string& label, const std::string& text) {
    int cells = 0;
    for (unsigned char c : label) {
      if ((c & 0xC0) != 0x80) cells += c >= 0xE0 ? 2 : 1;
    }
    std::fprintf(out, "%s%s %s\n", label.c_str(),
                 std::string(cells < 14 ? 14 - cells : 0, ' ').c_str(), text.c_str());
  };
  line("账号", mobile.empty() ? "没有记住的账号" : mobile);
  line("用户ID", user_id.empty() ? "未知（还没有登录过）" : user_id);
  line("昵称", nickname.empty() ? "未知" : nickname);

  const std::string session_state = state.Read("session", "state");
  const std::string checked_at = state.Read("session", "checked_at");
  std::string session_text = checked_at.empty()     ? "没有查询记录（加 --check 查询）"
                             : session_state == "1" ? "已授权"
                                                    : "未授权";
  if (!checked_at.empty()) session_text += "（" + checked_at + " 查询）";
  line("联盟授权", session_text);
  const std::string member_id = state.Read("session", "member_id");
  line("联盟会员ID", member_id.empty() || member_id == "0" ? "无" : member_id);
  const std::string expire = state.Read("session", "expire");
  line("授权到期", expire.empty() ? "未知" : expire);

  for (SyncPass pass : {SyncPass::kRealtime, SyncPass::kDay}) {
    const std::string last = state.Read("passes", PassKey(pass));
    line(
        (std::string("上次") + PassName(pass)).c_str(),
        last.empty() ? "没有记录" : last + "，run 运行时下次约在 " + NextPassText(env, pass, last));
  }
  for (SyncPass pass : {SyncPass::kBackfill15, SyncPass::kBackfill45}) {
    const std::string stamp = StampOf(pass);
    std::string next = NextPassText(env, pass, stamp);
    line(PassName(pass),
         stamp.empty() ? "没有记录，run 开始后就补传"
                       : "上次开始于 " + stamp + "，" +
                             (next.empty() ? "已到期，run 运行时就补传" : "下次约在 " + next));
  }
  int64_t id = 0;
  try {
    id = user_id.empty() ? 0 : std::stoll(user_id);
  } catch (...) {
    id = 0;
  }
  const std::string db = app.order_store->db_path;
  int count = id == 0 || access(db.c_str(), F_OK) != 0 ? 0 : app.order_store->CountOrders(id);
  line("本地订单", id == 0     ? "未知（还没有登录过）"
                   : count < 0 ? "读不出来"
                               : std::to_string(count) + " 条");
  line("数据库", db);
  std::fflush(out);
  return kExitOk;
}

}  // namespace

int RunCliCommand(const CliOptions& options, FILE* out) {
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
  // Debug mode is read from the command line text; here only --debug may
  // turn it on, not a data folder or an account that happens to say "debug".
  InitializeAppContext(App(), options.debug ? "velmora-sync --debug" : "velmora-sync");
  if (options.command == "move-damaged-db") return MoveDamagedDb(env, log);

  if (options.command == "status") return Status(options, env, log, out);
  RunnerState state(App().data_dir);

  int status = Login(options, log);
  if (status != kExitOk) return status;
  state.RecordAccount(LoginMobile(options));
  const std::string& command = options.command;
  if (command == "login") {
    return kExitOk;
  }
  if (command == "clear") return Clear(options, log);
  SyncSupervisor supervisor(env, log);
  InstallKillHook(supervisor.control());
  supervisor.control().log_fetch_days = true;
  supervisor.control().after_pass = [&env, &log, &state](SyncPass pass) {
    SayNextPass(env, log, state, pass);
  };
  // `run` waits for a session through the session loop; the others need one
  // now.
  if (command == "run") return ExitStatusOf(supervisor.Run(*stop));
  status = ExitStatusOf(supervisor.RequireSession());
  state.RecordSession(NowText(env, 0));
  if (status != kExitOk) return status;
  if (command == "report") return Report(options, env, log, out);
  if (command == "once") {
    status = ExitStatusOf(supervisor.Once());
    state.RecordPass(SyncPass::kRealtime, NowText(env, 0));
    state.RecordPass(SyncPass::kDay, NowText(env, 0));
    return status;
  }
  status = ExitStatusOf(supervisor.Backfill(options.backfill_days));
  if (options.backfill_days == 0) state.RecordPass(SyncPass::kDay, NowText(env, 0));
  return status;
}

}  // namespace velmora
