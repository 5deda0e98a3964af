// The commands of velmora-sync. Each returns the process exit status.
#pragma once

#include "cli/cli_options.h"

namespace velmora {

enum ExitStatus {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitLoginFailed = 3,
  kExitNoSession = 4,
};

// Runs the parsed command after the start-up every program run shares.
// `stop_on_signal` is true when SIGINT and SIGTERM are blocked for all threads
// and should end `run` (main sets that up before any thread starts).
int RunCliCommand(const CliOptions& options);

}  // namespace velmora
