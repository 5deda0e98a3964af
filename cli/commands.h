// The commands of velmora-sync. Each returns the process exit status.
#pragma once

#include <cstdio>
#include <string>

#include "cli/cli_options.h"

namespace velmora {

enum ExitStatus {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitLoginFailed = 3,
  kExitNoSession = 4,
  kExitUnreachable = 5,  // a service could not be reached at all
  kExitBusy = 6,         // another runner works on the same data folder
};

// Runs the parsed command after the start-up the desktop program does before
// its windows; debug mode is on with --debug only. Log-sink lines and the
// report go to `out`.
int RunCliCommand(const CliOptions& options, FILE* out);

}  // namespace velmora
