// The instance socket: where a window class listens, the message line, and
// which close requests a program obeys.
#include "app/instance_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The folder comes from TMPDIR with a trailing slash added. The name is the window class, a dash
// and the numeric user id. A second argument replaces the folder.
TEST(InstanceSocketTest, OneSocketPerWindowClassAndUserInTheTemporaryFolder) {
  TempDir dir;
  const std::string uid = std::to_string(getuid());
  {
    ScopedEnvVar temp("TMPDIR", dir.File("tmp"));
    EXPECT_EQ(InstanceSocketFolder(), dir.File("tmp/"));
    EXPECT_EQ(InstanceSocketPath("VelmoraFrame"), dir.File("tmp/VelmoraFrame-") + uid);
  }
  EXPECT_EQ(InstanceSocketPath("VelmoraLogin", dir.File("s")), dir.File("s/VelmoraLogin-") + uid);
}

TEST(InstanceSocketTest, MessageLinesRoundTrip) {
  struct Case {
    const char* line;  // without the line break
    bool valid;
    int message;
    const char* argument;
  } cases[] = {
      {"1826", true, 1826, ""},
      {"16 /opt/velmora/", true, 16, "/opt/velmora/"},
      {"16 /home/a b/程序/", true, 16, "/home/a b/程序/"},  // blanks stay in the folder
      {"", false, 0, ""},
      {"close", false, 0, ""},
      {"-16", false, 0, ""},
      {"16x /opt/", false, 0, ""},
      {"99999999999", false, 0, ""},
  };
  // A valid line is a number, optionally followed by a blank and the rest of the line. A missing
  // number, a sign, trailing letters or a value too big for int is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int message = 0;
    std::string argument;
    ASSERT_EQ(ParseInstanceMessageLine(c.line, &message, &argument), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(argument, c.argument);
    // Rebuilding each line proves that the argument keeps its inner blanks and that a bare number
    // gets no trailing blank.
    EXPECT_EQ(InstanceMessageLine(message, argument), std::string(c.line) + "\n");
  }
}

TEST(InstanceSocketTest, SendReachesOnlyAListeningWindow) {
  TempDir dir;
  const std::string path = InstanceSocketPath("VelmoraFrame", dir.path());
  // Nothing listens at the path yet, so the send reports failure.
  EXPECT_FALSE(SendInstanceMessage(path, kCloseMessage, "/opt/velmora/"));

  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // With a backlog of 1 the connection is queued before accept runs, so SendInstanceMessage can
  // connect and write before the test accepts it.
  EXPECT_TRUE(SendInstanceMessage(path, kCloseMessage, "/opt/velmora/"));
  int client = accept(listener, nullptr, nullptr);
  std::string received;
  char buffer[64];
  // Reading to end of file needs the sender to have closed its end. The close message arrives as
  // 16, a blank and the folder.
  for (ssize_t got; (got = read(client, buffer, sizeof buffer)) > 0;) received.append(buffer, got);
  close(client);
  close(listener);
  EXPECT_EQ(received, "16 /opt/velmora/\n");
}

TEST(InstanceSocketTest, CloseRequestsCountOnlyForTheOwnProgramFolder) {
  TempDir dir;
  // The folder of /proc/self/exe is the running test binary's own folder. A trailing slash or a
  // symlink to that folder also matches.
  const fs::path own = fs::canonical("/proc/self/exe").parent_path();
  fs::create_directory_symlink(own, dir.File("link"));
  EXPECT_TRUE(IsOwnProgramFolder(own.string()));
  EXPECT_TRUE(IsOwnProgramFolder(own.string() + "/"));
  EXPECT_TRUE(IsOwnProgramFolder(dir.File("link/")));
  // The parent folder, a path that does not exist and the empty string are all refused.
  EXPECT_FALSE(IsOwnProgramFolder(dir.path()));
  EXPECT_FALSE(IsOwnProgramFolder(own.parent_path().string()));
  EXPECT_FALSE(IsOwnProgramFolder(dir.File("missing/")));
  EXPECT_FALSE(IsOwnProgramFolder(""));
}

TEST(InstanceSocketTest, ListeningSocketIsPrivateAndReplacesOnlyADeadOne) {
  TempDir dir;
  const std::string path = InstanceSocketPath("VelmoraLogin", dir.path());
  // What a crashed instance leaves: a socket file nobody listens at.
  {
    // Binding and then closing without unlinking leaves a socket file with no listener behind it.
    int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(dead);
  }
  ASSERT_FALSE(InstanceListening(path));

  // The new socket replaces the dead file, gets mode 0600 and accepts connections.
  const int first = ListenInstanceSocket(path);
  ASSERT_GE(first, 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(InstanceListening(path));
  // A second call while the first descriptor still listens returns -1 and leaves the live socket
  // in place.
  EXPECT_EQ(ListenInstanceSocket(path), -1) << "a live instance keeps its socket";
  EXPECT_TRUE(InstanceListening(path));
  // Beside the socket only the private folder it was made in stays, empty,
  // for the next start.
  const std::string kept = dir.File(".velmora-" + std::to_string(getuid()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  ASSERT_EQ(lstat(kept.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(kept));
  close(first);
}

// The kept folder is used only while it is this user's private folder;
// otherwise a folder of the start's own serves, and goes with it.
TEST(InstanceSocketTest, AKeptFolderThatIsNotPrivateIsNotUsed) {
  // The kept folder is spoiled three ways: mode 0777, a plain file, or a symlink to another
  // folder. Each time the socket still gets 0600, and nothing lands in the link's target.
  for (const char* kept_as : {"open", "file", "link"}) {
    SCOPED_TRACE(kept_as);
    TempDir dir;
    TempDir elsewhere;
    const std::string kept = dir.File(".velmora-" + std::to_string(getuid()));
    if (std::string(kept_as) == "open") {
      ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
      // mkdir's mode is masked by the umask, so chmod sets 0777 explicitly.
      ASSERT_EQ(chmod(kept.c_str(), 0777), 0);
    } else if (std::string(kept_as) == "file") {
      ASSERT_TRUE(WriteFileBytes(kept, ""));
    } else {
      fs::create_directory_symlink(elsewhere.path(), kept);
    }
    const std::string path = InstanceSocketPath("VelmoraLogin", dir.path());
    const int fd = ListenInstanceSocket(path);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(InstanceListening(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "the socket and what was there before";
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    close(fd);
  }
}

TEST(InstanceSocketTest, LinesAreTakenWholeAndTheRestWaits) {
  // Text is taken only up to each newline. The unfinished tail stays in pending until its newline
  // arrives, and two newlines in a row yield an empty string.
  std::string pending = "1826\n16 /opt/velmora/\n16 /op";
  EXPECT_EQ(TakeInstanceMessageLines(pending),
            (std::vector<std::string>{"1826", "16 /opt/velmora/"}));
  EXPECT_EQ(pending, "16 /op");
  pending += "t/\n\n";
  EXPECT_EQ(TakeInstanceMessageLines(pending), (std::vector<std::string>{"16 /opt/", ""}));
  EXPECT_EQ(pending, "");
}

}  // namespace
}  // namespace velmora
