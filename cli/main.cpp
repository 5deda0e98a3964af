// velmora-sync: the sync engine without windows, for servers and for
// end-to-end tests. See `velmora-sync --help`.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/log_writer.h"
#include "app/version.h"
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "platform/env.h"
#include "platform/folders.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      // The usage names the folder this very call would use.
      std::string folder = velmora::UserDataFolder();
      for (size_t j = 0; j + 1 < args.size(); ++j) {
        if (args[j] == "--data-dir") folder = velmora::WithSlash(args[j + 1]);
      }
      std::printf("%s\n数据目录: %s\n", velmora::kCliUsage, folder.c_str());
      return velmora::kExitOk;
    }
    if (arg == "--version") {
      std::printf("velmora-sync %s\n", velmora::kVersion);
      return velmora::kExitOk;
    }
  }
  std::string error;
  std::optional<velmora::CliOptions> options = velmora::ParseCliOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "velmora-sync: %s\n\n%s", error.c_str(), velmora::kCliUsage);
    return velmora::kExitUsage;
  }
  velmora::UseOrderTimeZone();
  // Standard output carries the log-sink lines and the report only; anything
  // a library prints on its own goes to standard error instead.
  std::fflush(stdout);
  FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "velmora-sync: cannot set up standard output\n");
    return velmora::kExitFailure;
  }
  int status = velmora::RunCliCommand(*options, out);
  std::fclose(out);
  return status;
}
