// velmora-sandbox: runs every outside service on loopback until SIGINT or
// SIGTERM. See --help.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "sandbox/sandbox.h"
#include "sandbox/wire.h"

namespace {

// Builds one table line per demo account and per platform user, then prints the usage text. The
// five placeholders are filled in order: the demo password, the account table, the same password
// again, the platform table, and the fault help text.
void PrintHelp() {
  using velmora::DemoAccounts;
  std::string accounts;
  for (const auto& a : DemoAccounts()) {
    accounts += fmt::format("  {}  user_id {}  {}\n", a.mobile, a.user_id, a.note);
  }
  std::string platform;
  for (const auto& u : velmora::PlatformUsers()) {
    platform += fmt::format("  {}  member {}  {}\n", u.login_name, u.member_id, u.nick);
  }
  fmt::print(
      "Usage: velmora-sandbox [options]\n"
      "Stands in for every outside service of Velmora on 127.0.0.1: the account login,\n"
      "the session and OAuth service, the order API, the partner distribution system,\n"
      "the update service and the affiliate platform's pages. Runs until SIGINT/SIGTERM.\n"
      "\n"
      "Options:\n"
      "  --port N          primary host port (default 18750; 0 picks a free port)\n"
      "  --backup-port N   fallback/backup host port (default 18751; 0 picks a free port)\n"
      "                    The first line of output names the ports in use.\n"
      "  --seed N          seed of the generated order history (default 20260601)\n"
      "  --daily-lines N   average order lines per day (default 3000); orders exist for\n"
      "                    any past time, states age with the sandbox clock\n"
      "  --data DIR        folder of the partner database (partner.db) and of the update\n"
      "                    packages (DIR/packages; files there are served as they are).\n"
      "                    Without it both stay in memory.\n"
      "  --latest-version V  version the update service offers (default 1.30)\n"
      "  --services-file F write, once listening, the services file that points the\n"
      "                    programs at this sandbox (use it as VELMORA_SERVICES)\n"
      "  --fault SPEC      start with a fault (repeatable), see below\n"
      "  --help            this text\n"
      "\n"
      "Karvo accounts (password \"{}\"; affiliate sessions live in memory and start\n"
      "from this set on every run):\n{}"
      "Affiliate platform logins (password \"{}\"):\n{}"
      "\n"
      "Faults (--fault, or POST the same text to /_sandbox/fault):\n{}"
      "\n"
      "Control endpoint (loopback callers only, on both hosts):\n"
      "  GET  /_sandbox/                 clock, ports, faults\n"
      "  POST /_sandbox/fault            body: fault text as above\n"
      "  POST /_sandbox/clock            body: advance=SECONDS | set=YYYY-MM-DD HH:MM:SS | "
      "reset=1\n"
      "  GET  /_sandbox/requests?since=N every request received, in order, with its body\n"
      "  POST /_sandbox/revoke           body: user_id=N (its session key becomes invalid)\n"
      "Partner system views: GET /api/ (HTML), GET /api/orders?user_id=N (JSON).\n",
      velmora::kDemoPassword, accounts, velmora::kDemoPassword, platform, velmora::FaultSpecHelp());
}

// Succeeds only when the option has a following argument, ParseInt64 accepts it, and the value
// lies in [min, max] inclusive. A null text, which means the option was the last argument, fails
// here, so main reports the option as bad or incomplete rather than reading past argv.
bool ReadInt(const char* text, int64_t min, int64_t max, int64_t* value) {
  return text != nullptr && velmora::ParseInt64(text, value) && *value >= min && *value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::SandboxOptions options;
  std::string services_file;
  // Each recognised option consumes exactly one value. Anything unrecognised, or an option whose
  // value is missing or out of range (for example "--port 70000"), exits with status 2. --help
  // returns at once and ignores every later argument. Repeated --fault specs are applied to
  // options.faults in command-line order, and the first one rejected stops the program.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null when arg is the last argument, so a trailing "--data" falls through to the error
    // branch.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t n = 0;
    std::string error;
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--port" && ReadInt(next, 0, 65535, &n)) {
      options.port = static_cast<int>(n);
    } else if (arg == "--backup-port" && ReadInt(next, 0, 65535, &n)) {
      options.backup_port = static_cast<int>(n);
    } else if (arg == "--seed" && ReadInt(next, 0, INT64_MAX, &n)) {
      options.seed = static_cast<uint64_t>(n);
    } else if (arg == "--daily-lines" && ReadInt(next, 1, 1000000, &n)) {
      options.daily_lines = static_cast<int>(n);
    } else if (arg == "--data" && next != nullptr) {
      options.data_dir = next;
    } else if (arg == "--latest-version" && next != nullptr) {
      options.latest_version = next;
    } else if (arg == "--services-file" && next != nullptr) {
      services_file = next;
    } else if (arg == "--fault" && next != nullptr) {
      if (!velmora::ApplyFaultSpec(next, &options.faults, &error)) {
        fmt::print(stderr, "velmora-sandbox: {}\n", error);
        return 2;
      }
    } else {
      fmt::print(stderr, "velmora-sandbox: bad or incomplete option \"{}\" (see --help)\n", arg);
      return 2;
    }
    // Skips the option's value. Only value-taking branches reach this line, because --help and the
    // error branch both return.
    ++i;
  }

  // Block the stop signals here so every server thread inherits the mask and
  // the main thread alone receives them through sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Start runs after the mask is set, so the threads it creates inherit the blocked signals. A
  // start failure exits with 1, which keeps it apart from the 2 used for bad arguments.
  velmora::Sandbox sandbox(options);
  std::string error;
  if (!sandbox.Start(&error)) {
    fmt::print(stderr, "velmora-sandbox: {}\n", error);
    return 1;
  }
  // The file is written only after Start succeeds, from the host addresses the running sandbox
  // reports.
  if (!services_file.empty()) {
    const std::string text =
        velmora::ServicesFileText(sandbox.HostAddress(velmora::SandboxHost::kPrimary),
                                  sandbox.HostAddress(velmora::SandboxHost::kBackup), options);
    bool written = false;
    if (std::FILE* file = std::fopen(services_file.c_str(), "wb")) {
      written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      // The fclose result counts too, since buffered output can fail when it is flushed at close.
      // written is true only if every byte was accepted and the close succeeded. A failed fopen
      // leaves it false.
      written = std::fclose(file) == 0 && written;
    }
    if (!written) {
      fmt::print(stderr, "velmora-sandbox: cannot write {}\n", services_file);
      // The already started servers are stopped before exiting with an error.
      sandbox.Stop();
      return 1;
    }
  }
  fmt::print("velmora-sandbox listening: primary 127.0.0.1:{} backup 127.0.0.1:{}\n",
             sandbox.Port(velmora::SandboxHost::kPrimary),
             sandbox.Port(velmora::SandboxHost::kBackup));
  fmt::print("seed {}, {} order lines a day, data {}; --help lists accounts and faults\n",
             options.seed, options.daily_lines,
             options.data_dir.empty() ? std::string("in memory") : options.data_dir);
  // When stdout is a pipe it is fully buffered, so without this flush a parent reading the port
  // line could wait until exit.
  std::fflush(stdout);

  int signal_number = 0;
  // SIGINT and SIGTERM are blocked, so neither ends the process. sigwait returns with whichever
  // arrives, and only after that are the servers stopped and 0 returned.
  sigwait(&stop_signals, &signal_number);
  fmt::print("velmora-sandbox: stopping ({})\n", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  sandbox.Stop();
  return 0;
}
