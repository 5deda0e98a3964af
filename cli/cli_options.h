// The command line of velmora-sync, parsed into one value. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct CliOptions {
  std::string data_dir;  // --data-dir; empty = the default data folder
  std::string services;  // --services; empty = the usual lookup
  std::optional<std::string> mobile;
  std::optional<std::string> password;
  bool remember = false;
  std::optional<std::string> share_mobile;

  std::string command;  // login | once | backfill | run | status | report | clear
  bool debug = false;   // --debug: diagnostics on standard error
  bool yes = false;     // clear: no question asked
  bool check = false;   // status: ask the session service
  int backfill_days = 0;
  // report
  std::string report_from;
  std::string report_to;
  std::string report_status = "all";
  std::string report_keyword;
  std::string report_pid;
  std::string report_csv;
  std::string report_xlsx;
};

// Parses argv[1..]. Returns the options, or nothing with `error` saying what
// was wrong (the caller prints it with the usage text and exits 2).
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string& error);

extern const char kCliUsage[];

}  // namespace velmora
