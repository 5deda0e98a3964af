// The velmora-sandbox program: ports on its first line, a services file for
// the clients, a clean stop on SIGINT and SIGTERM, a refusal of bad options.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/services.h"
#include "sandbox_http.h"

// The parent's environment, handed on to the spawned program.
extern char** environ;

namespace velmora {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
};

// argv points into the args strings, which stay alive until posix_spawn returns. The child's
// standard output becomes the pipe's write end, and the read end is closed in the child.
Child Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), VELMORA_SANDBOX_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so reads see end of file once the child exits.
  close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// Reads the child's output up to the first line break (at most 10 s).
std::string FirstLine(const Child& child) {
  std::string line;
  char c;
  pollfd p{child.out, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(child.out, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Exit status of the child, or -1 if it has not ended within 10 s.
int WaitExit(const Child& child) {
  // 1000 checks 10 ms apart give the 10 s limit.
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
      close(child.out);
      // A child ended by a signal is reported as 128 plus the signal number, so it never reads as
      // a clean 0.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is killed and reaped so that no process outlives the test.
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  return -1;
}

TEST(SandboxProgram, ListensPrintsPortsAndStopsOnSignals) {
  TempDir temp;
  for (int signal_number : {SIGTERM, SIGINT}) {
    // Port 0 lets the program pick free ports, which the test learns only from the program's first
    // line.
    const Child child = Spawn({"--port", "0", "--backup-port", "0", "--data", temp.File("data"),
                               "--services-file", temp.File("services.cfg"), "--seed", "5"});
    const std::string line = FirstLine(child);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        line, m, std::regex("primary 127\\.0\\.0\\.1:(\\d+) backup 127\\.0\\.0\\.1:(\\d+)")))
        << line;
    const std::string primary = "127.0.0.1:" + m[1].str();
    const std::string backup = "127.0.0.1:" + m[2].str();
    EXPECT_EQ(PostForm(primary, "/v1/auth/login?v=1.29&f=velmora",
                       "appkey=velmora&mobile=13800000001&pwd=demo123")
                  .status,
              200);
    // The services file written by the program must point clients at the ports it printed.
    const ServiceEndpoints endpoints = ReadServicesFile(temp.File("services.cfg"));
    EXPECT_EQ(endpoints.account_api, primary + "/v1");
    EXPECT_EQ(endpoints.order_api_fallback, backup + "/v1");
    EXPECT_EQ(endpoints.upload_api_backup, backup + "/api");
    EXPECT_EQ(endpoints.update_service, primary);
    EXPECT_EQ(GetPage(backup, "/velmora?v=1.0&t=1").status, 200);

    kill(child.pid, signal_number);
    EXPECT_EQ(WaitExit(child), 0) << signal_number;
    // After the stop nothing answers on the primary port, so no HTTP reply arrives.
    EXPECT_FALSE(GetPage(primary, "/_sandbox/").ok);
  }
}

TEST(SandboxProgram, HelpDocumentsAndBadOptionsFail) {
  Child help = Spawn({"--help"});
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Reads until end of file, which comes when the program closes its output at exit.
  while ((n = read(help.out, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(WaitExit(help), 0);
  for (const char* topic : {"--port", "--backup-port", "--seed", "--daily-lines", "--data",
                            "13800000001", "demo123", "primary.down", "order=", "SIGTERM"}) {
    EXPECT_NE(text.find(topic), std::string::npos) << topic;
  }
  // A non-numeric port, an unknown fault, an option without its value and an unknown option must
  // each end with status 2.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--port", "x"},
                                       {"--fault", "primary.sideways"},
                                       {"--daily-lines"},
                                       {"--unknown"}}) {
    const Child child = Spawn(bad);
    EXPECT_EQ(WaitExit(child), 2) << bad[0];
  }
}

}  // namespace
}  // namespace velmora
