// Runs a program as a child process and collects what it printed, for tests
// that drive velmora-sync or velmora-sandbox as a user would.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace velmora {

struct ChildResult {
  int exit_status = -1;  // exit code, or -1 when the child died by a signal
  int signal = 0;        // the signal that ended it, 0 when it exited
  std::string out;       // stdout
  std::string err;       // stderr
};

// How the child is set up before its program starts.
struct ChildSetup {
  // Largest file the child may write (RLIMIT_FSIZE), with SIGXFSZ ignored so
  // that a write past it fails as on a full disk; -1 leaves it unlimited.
  long long max_file_bytes = -1;
  // User and group id the child runs as; -1 keeps the test's.
  int uid = -1;
};

// Starts `program` with `args`, the current environment plus `env` (a value
// replaces an inherited one), waits for it to end and returns its output.
// With `signal` non-zero, sends it that signal once `signal_after_ms` have
// passed (as a user pressing Ctrl-C would). Blocks the calling thread in real
// time.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, int signal = 0,
                     int signal_after_ms = 0, const ChildSetup& setup = {});

// Starts `program` the same way but returns at once with its process id (-1
// when it could not be started), for a program that runs beside the test.
// Its stdout and stderr are appended to log_path. The caller ends it (by that
// id) and reaps it with waitpid.
pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& log_path);

}  // namespace velmora
