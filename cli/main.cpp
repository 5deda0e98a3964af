// velmora-sync: the sync engine without windows, for servers and for
// end-to-end tests. See `velmora-sync --help`.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "app/log_writer.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(velmora::kCliUsage, stdout);
      return velmora::kExitOk;
    }
  }
  std::string error;
  std::optional<velmora::CliOptions> options = velmora::ParseCliOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "velmora-sync: %s\n\n%s", error.c_str(), velmora::kCliUsage);
    return velmora::kExitUsage;
  }
  return velmora::RunCliCommand(*options, velmora::CommandLineFromArgs(argc, argv));
}
