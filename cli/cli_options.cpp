/*
 * Turns argv[1..] into one CliOptions in two stages. A single left-to-right scan stores each
 * flag's value and collects every other word as a positional. The checks that follow need the
 * whole picture: the command name, its exact argument count, and flags allowed only with one
 * command. Any problem returns nullopt and sets `error` to a message; nothing is read or written
 * outside the arguments. IsDate backs the report date check.
 */
#include "cli/cli_options.h"

#include <regex>

namespace velmora {

// The exit statuses listed at the end match the ExitStatus values 0 to 6 in commands.h.
const char kCliUsage[] =
    "用法: velmora-sync [--data-dir 目录] [--services 文件] [--mobile 手机号 --password 密码]\n"
    "                   [--remember] [--share-mobile 手机号] [--debug] 命令\n"
    "\n"
    "命令:\n"
    "  login                登录（不修改电脑时间，只显示时间差）\n"
    "  once                 登录、获取联盟授权，同步一次最近订单和24小时内订单\n"
    "  backfill 0|15|45     登录、获取联盟授权，补传一次24小时内(0)、15天或45天的订单\n"
    "  run                  登录、等待联盟授权，然后一直同步，直到收到 SIGINT 或 SIGTERM\n"
    "                       （正在进行的同步步骤先做完）\n"
    "  status [--check]     账号、联盟授权、上次和下次同步的时间、本地订单数、数据库位置；\n"
    "                       不联网，加 --check 时登录并向授权服务查询一次\n"
    "  report 开始 结束 [--status all|valid|invalid|settled] [--keyword 关键词] [--pid 推广位]\n"
    "         [--csv 文件] [--xlsx 文件]\n"
    "                       从订单接口查询 开始..结束（YYYY-MM-DD）创建的订单；\n"
    "                       --csv、--xlsx 把列出的订单和统计另存为文件\n"
    "  clear [--yes]        删除该账号的本地订单；不在终端上运行时须加 --yes\n"
    "  move-damaged-db      本地订单数据库损坏时，把它改名移到一旁（加上时间），下次运行\n"
    "                       使用新的空数据库；不需要登录\n"
    "\n"
    "选项:\n"
    "  --data-dir 目录      数据目录（设置、订单数据库、日志）；默认为 $VELMORA_DATA_DIR，\n"
    "                       未设置时为 $XDG_DATA_HOME/Velmora/ 或 ~/.local/share/Velmora/\n"
    "  --services 文件      服务地址文件，代替环境变量 VELMORA_SERVICES；\n"
    "                       未指定时依次找数据目录和程序目录下的 services.cfg\n"
    "  --mobile、--password 用这个账号登录；不给时用设置里记住的账号\n"
    "  --remember           记住这次登录的账号和密码（供 run 和 systemd 服务使用）\n"
    "  --share-mobile 手机号 使用这个账号共享的联盟授权\n"
    "  --debug              在标准错误上输出诊断信息（服务应答等）\n"
    "  --version            显示版本\n"
    "\n"
    "环境变量:\n"
    "  VELMORA_DATA_DIR     数据目录\n"
    "  VELMORA_SERVICES     服务地址文件（文件不存在或读不了时退出，状态 2）\n"
    "  VELMORA_TZ           订单时间和时间检查使用的时区，默认 Asia/Shanghai\n"
    "\n"
    "退出状态: 0 成功，1 失败，2 用法错误，3 登录失败，4 没有联盟授权或会员ID，\n"
    "          5 连不上服务，6 同一数据目录已有 velmora-sync 或桌面程序在同步\n";

namespace {

// A real calendar date written YYYY-MM-DD: 2026-02-29 and 2026-13-45 are not.
bool IsDate(const std::string& text) {
  // Checks the shape only; regex_match needs the whole text to match, so "2026-3-07" or a trailing
  // space fails. Being static, it is compiled once.
  static const std::regex kDate(R"((\d{4})-(\d{2})-(\d{2}))");
  std::smatch parts;
  if (!std::regex_match(text, parts, kDate)) return false;
  // stoi cannot fail here, since each group is a fixed run of digits.
  const int year = std::stoi(parts[1]), month = std::stoi(parts[2]), day = std::stoi(parts[3]);
  if (month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Example: 2024-02-29 allows 28 + 1 = 29 days and is accepted; 2026-02-29 allows 28 and is
  // rejected.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args,
                                          std::string& error) {
  CliOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument as the flag's value by advancing the loop index, so that value is
    // never scanned as a flag or positional. Whatever follows is taken, even text starting with a
    // dash. On the last argument it names the flag in `error`.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " 后面缺少值";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--data-dir") {
      if (!value(options.data_dir)) return std::nullopt;
    } else if (arg == "--services") {
      if (!value(options.services)) return std::nullopt;
    } else if (arg == "--mobile") {
      // These fields are optionals, so a given value counts as present even when it is empty.
      if (!value(text)) return std::nullopt;
      options.mobile = text;
    } else if (arg == "--password") {
      if (!value(text)) return std::nullopt;
      options.password = text;
    } else if (arg == "--share-mobile") {
      if (!value(text)) return std::nullopt;
      options.share_mobile = text;
    } else if (arg == "--remember") {
      options.remember = true;
    } else if (arg == "--debug") {
      options.debug = true;
    } else if (arg == "--yes") {
      options.yes = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--status") {
      if (!value(options.report_status)) return std::nullopt;
    } else if (arg == "--keyword") {
      if (!value(options.report_keyword)) return std::nullopt;
    } else if (arg == "--pid") {
      if (!value(options.report_pid)) return std::nullopt;
    } else if (arg == "--csv") {
      if (!value(options.report_csv)) return std::nullopt;
    } else if (arg == "--xlsx") {
      if (!value(options.report_xlsx)) return std::nullopt;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      error = "未知选项 " + arg;
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }

  if (positional.empty()) {
    error = "没有给出命令";
    return std::nullopt;
  }
  // Both or neither: exactly one of them present is an error.
  if (options.mobile.has_value() != options.password.has_value()) {
    error = "--mobile 和 --password 须一起给出";
    return std::nullopt;
  }
  options.command = positional[0];
  // The exact positional count, command included. It is checked only after the flag checks, so a
  // wrong count is reported last.
  size_t want = 1;
  const std::string& command = options.command;
  if (command == "backfill") {
    want = 2;
    // With the days missing, nothing is read here; the final count check reports it.
    if (positional.size() >= 2) {
      const std::string& days = positional[1];
      if (days != "0" && days != "15" && days != "45") {
        error = "backfill 的天数只能是 0、15 或 45，不能是 " + days;
        return std::nullopt;
      }
      // stoi only ever sees one of the three accepted literals.
      options.backfill_days = std::stoi(days);
    }
  } else if (command == "report") {
    want = 3;
    if (positional.size() >= 3) {
      options.report_from = positional[1];
      options.report_to = positional[2];
      // Each date is checked alone; an end earlier than the start still passes.
      if (!IsDate(options.report_from) || !IsDate(options.report_to)) {
        error = "report 的日期须是真实的日期，写成 YYYY-MM-DD";
        return std::nullopt;
      }
    }
    // Checked even when the dates were missing, so a bad --status is reported before a
    // missing-argument error.
    const std::string& status = options.report_status;
    if (status != "all" && status != "valid" && status != "invalid" && status != "settled") {
      error = "--status 只能是 all、valid、invalid 或 settled";
      return std::nullopt;
    }
  } else if (command != "login" && command != "once" && command != "run" && command != "clear" &&
             command != "status" && command != "move-damaged-db") {
    error = "未知命令 " + command;
    return std::nullopt;
  }
  // Any report flag moved off its default. "--status all" with another command equals the default
  // and is not caught here.
  bool report_only = options.report_status != "all" || !options.report_keyword.empty() ||
                     !options.report_pid.empty() || !options.report_csv.empty() ||
                     !options.report_xlsx.empty();
  if (report_only && command != "report") {
    error = "--status、--keyword、--pid、--csv 和 --xlsx 只用于 report";
    return std::nullopt;
  }
  if (options.yes && command != "clear") {
    error = "--yes 只用于 clear";
    return std::nullopt;
  }
  if (options.check && command != "status") {
    error = "--check 只用于 status";
    return std::nullopt;
  }
  // Example: "backfill 15 x" has 3 positionals against 2 wanted, giving "多余的参数 x". "report
  // 2024-01-01" has 2 against 3, giving "report 缺少参数".
  if (positional.size() != want) {
    error = positional.size() < want ? command + " 缺少参数" : "多余的参数 " + positional[want];
    return std::nullopt;
  }
  return options;
}

}  // namespace velmora
