#include "updater/main_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fake_env.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A stand-in for an installed program: a copy of sleep under the given path,
// so /proc/<pid>/exe names that path.
class FakeProgram {
 public:
  explicit FakeProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    pid_ = fork();
    if (pid_ == 0) {
      execl(path.c_str(), "velmora", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the child runs the copy rather than the test binary.
    std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 500 && fs::read_symlink(exe).string() != path; ++i) usleep(2000);
  }
  ~FakeProgram() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // True when the process was ended by SIGKILL (reaps it).
  bool WasKilled() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  bool WaitKilled() {
    for (int i = 0; i < 500; ++i) {
      if (WasKilled()) return true;
      usleep(2000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A window's local socket: listens, then hands back what one client sent.
class WindowSocket {
 public:
  explicit WindowSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~WindowSocket() { close(fd_); }
  std::string Received() {
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return "<none>";
    std::string text;
    char buffer[64];
    ssize_t got;
    while ((got = read(client, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(client);
    return text;
  }

 private:
  int fd_ = -1;
};

TEST(CloseMainProgramTest, ClosesTheWindowsThenKillsOnlyThisInstallation) {
  TempDir dir;
  fs::create_directories(dir.File("sockets"));
  WindowSocket login(InstanceSocketPath("VelmoraLogin", dir.File("sockets")));
  WindowSocket frame(InstanceSocketPath("VelmoraFrame", dir.File("sockets")));
  FakeProgram ours(dir.File("program/velmora"));
  FakeProgram other_install(dir.File("other/velmora"));
  FakeProgram other_name(dir.File("program/velmora-helper"));

  EXPECT_EQ(FindMainProgramProcesses(dir.File("program/")), std::vector<pid_t>{ours.pid()});

  FakeEnv env;
  CloseMainProgram(env, dir.File("program/"), dir.File("sockets/"));
  EXPECT_EQ(env.ElapsedMs(), 2000u);
  // The request names the installation, so another one's windows stay open.
  EXPECT_EQ(login.Received(), "16 " + dir.File("program/") + "\n");
  EXPECT_EQ(frame.Received(), "16 " + dir.File("program/") + "\n");
  EXPECT_TRUE(ours.WaitKilled());
  EXPECT_FALSE(other_install.WasKilled());
  EXPECT_FALSE(other_name.WasKilled());
}

TEST(CloseMainProgramTest, NothingRunningIsFine) {
  TempDir dir;
  FakeEnv env;
  CloseMainProgram(env, dir.File("program/"), dir.File("sockets/"));
  EXPECT_EQ(env.ElapsedMs(), 2000u);
}

}  // namespace
}  // namespace velmora
