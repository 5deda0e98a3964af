#include "cli/cli_options.h"

#include <regex>

namespace velmora {

const char kCliUsage[] =
    "usage: velmora-sync [--data-dir DIR] [--services FILE] [--mobile M --password P]\n"
    "                    [--remember] [--share-mobile M] COMMAND\n"
    "\n"
    "commands:\n"
    "  login                 sign in (the clock is never changed; a difference is printed)\n"
    "  once                  sign in, fetch the session, one real-time cycle, one 24-hour sync\n"
    "  backfill 0|15|45      sign in, fetch the session, one back-fill of that many days\n"
    "  run                   sign in, wait for a session, sync until SIGINT or SIGTERM\n"
    "                        (sync steps already running finish first)\n"
    "  report FROM TO [--status all|valid|invalid|settled] [--keyword K] [--pid P] [--csv FILE]\n"
    "                        the orders created FROM..TO (YYYY-MM-DD) from the order API\n"
    "  clear                 delete the account's local orders\n"
    "\n"
    "Without --mobile/--password the remembered account of the settings file is used.\n"
    "exit status: 0 success, 1 failure, 2 usage, 3 login failed,\n"
    "             4 no authorised affiliate session or member id\n";

namespace {

bool IsDate(const std::string& text) {
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
  return std::regex_match(text, kDate);
}

}  // namespace

std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args,
                                          std::string& error) {
  CliOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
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
    } else if (arg == "--status") {
      if (!value(options.report_status)) return std::nullopt;
    } else if (arg == "--keyword") {
      if (!value(options.report_keyword)) return std::nullopt;
    } else if (arg == "--pid") {
      if (!value(options.report_pid)) return std::nullopt;
    } else if (arg == "--csv") {
      if (!value(options.report_csv)) return std::nullopt;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      error = "unknown option " + arg;
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }

  if (positional.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  if (options.mobile.has_value() != options.password.has_value()) {
    error = "--mobile and --password go together";
    return std::nullopt;
  }
  options.command = positional[0];
  size_t want = 1;
  const std::string& command = options.command;
  if (command == "backfill") {
    want = 2;
    if (positional.size() >= 2) {
      const std::string& days = positional[1];
      if (days != "0" && days != "15" && days != "45") {
        error = "backfill takes 0, 15 or 45 days, not " + days;
        return std::nullopt;
      }
      options.backfill_days = std::stoi(days);
    }
  } else if (command == "report") {
    want = 3;
    if (positional.size() >= 3) {
      options.report_from = positional[1];
      options.report_to = positional[2];
      if (!IsDate(options.report_from) || !IsDate(options.report_to)) {
        error = "report dates are written YYYY-MM-DD";
        return std::nullopt;
      }
    }
    const std::string& status = options.report_status;
    if (status != "all" && status != "valid" && status != "invalid" && status != "settled") {
      error = "--status is all, valid, invalid or settled";
      return std::nullopt;
    }
  } else if (command != "login" && command != "once" && command != "run" && command != "clear") {
    error = "unknown command " + command;
    return std::nullopt;
  }
  bool report_only = options.report_status != "all" || !options.report_keyword.empty() ||
                     !options.report_pid.empty() || !options.report_csv.empty();
  if (report_only && command != "report") {
    error = "--status, --keyword, --pid and --csv belong to report";
    return std::nullopt;
  }
  if (positional.size() != want) {
    error = positional.size() < want ? command + ": missing argument"
                                     : "unexpected argument " + positional[want];
    return std::nullopt;
  }
  return options;
}

}  // namespace velmora
