// velmora-sync tells the truth about its runs, as a user on a server sees
// them: Beijing time on a machine in UTC, a prompt end on SIGTERM with
// nothing lost, a failed fetch that is a failure, and no secret on the
// terminal or in the logs unless asked for with --debug.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "cli_sync_fixture.h"
#include "common/time_text.h"
#include "sync/backfill.h"

namespace velmora {
namespace {

class CliTruthTest : public CliSyncTest {
 protected:
  // Every log file the runs wrote, one text.
  std::string LogFiles() {
    std::string all;
    const std::filesystem::path folder = data_dir_ + "/log";
    if (!std::filesystem::exists(folder)) return all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      all += ReadFileBytes(entry.path().string());
    }
    return all;
  }

  std::string SessionKey() {
    std::optional<AffiliateSession> session = sandbox_->accounts().SessionOfUser(kCliUserId);
    return session ? session->session_key : std::string();
  }
};

TEST_F(CliTruthTest, MachineInUtcStillSyncsBeijingWindowsWithoutAClockWarning) {
  ASSERT_EQ(std::getenv("VELMORA_TZ"), nullptr);
  // Sync() pins the child to Beijing time; this run sees the machine's UTC.
  ChildResult result = RunChild(VELMORA_SYNC_EXE,
                                {"--data-dir", data_dir_, "--services", fixture_->services_file(),
                                 "--mobile", "13800000001", "--password", "demo123", "once"},
                                {{"VELMORA_REGISTRY_FILE", registry_file_}, {"TZ", "UTC"}});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("你的电脑右下角时间不正确"), std::string::npos) << result.out;
  std::smatch window;
  ASSERT_TRUE(
      std::regex_search(result.out, window, std::regex("\\[实时线程\\]准备获取 (.{19}) 后20分钟")))
      << result.out;
  // This test process runs in Beijing time; the child's window must too.
  const int64_t expected = ParseTime(NowText(DefaultEnv(), -1200));
  EXPECT_LT(std::llabs(ParseTime(window[1].str()) - expected), 120) << window[1].str();
  EXPECT_EQ(Local(), Partner());
}

TEST_F(CliTruthTest, SigtermDuringTheBackfillEndsRunWithinSecondsWithNothingLost) {
  // Stopped in the pause after the 24-hour sync, which used to sleep on and
  // run the 15- and then the 45-day back-fill first: minutes.
  const std::string log_path = dir_.File("run.log");
  pid_t pid =
      StartChild(VELMORA_SYNC_EXE,
                 {"--data-dir", data_dir_, "--services", fixture_->services_file(), "--mobile",
                  "13800000001", "--password", "demo123", "run"},
                 {{"VELMORA_REGISTRY_FILE", registry_file_}, {"TZ", "Asia/Shanghai"}}, log_path);
  ASSERT_GT(pid, 0);
  const std::string day_done = "24小时同步完成";
  for (int i = 0; i < 6000 && ReadFileBytes(log_path).find(day_done) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the run getting there
  }
  ASSERT_NE(ReadFileBytes(log_path).find(day_done), std::string::npos) << ReadFileBytes(log_path);
  const auto signalled = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - signalled)
          .count();
  const std::string out = ReadFileBytes(log_path);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_LT(seconds, 10) << out;
  for (int days : {15, 45}) {
    EXPECT_EQ(out.find("准备获取 " + TodayText(DefaultEnv(), -days * 86400)), std::string::npos)
        << "no back-fill begins after the stop\n"
        << out;
  }
  EXPECT_FALSE(Partner().empty()) << "the 24-hour sync before it uploaded";
  EXPECT_EQ(Local(), Partner());
  EXPECT_EQ(ReadFileBytes(registry_file_).find(kStamp15Name), std::string::npos)
      << ReadFileBytes(registry_file_);
}

TEST_F(CliTruthTest, FetchFailingEverywhereSaysSoAndExitsOne) {
  // Signing in and the session work; neither order API host answers.
  std::string services = ReadFileBytes(fixture_->services_file());
  services = std::regex_replace(services, std::regex("(order_api(_fallback)?)=[^\n]*"),
                                "$1=http://127.0.0.1:1/api");
  ASSERT_TRUE(WriteFileBytes(fixture_->services_file(), services));

  ChildResult result = Sync({"backfill", "0"});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("之间的订单数据失败（访问KarvoAPI网络错误）"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("该日期内无订单数据"), std::string::npos) << result.out;
  EXPECT_TRUE(Partner().empty());
}

TEST_F(CliTruthTest, NoSecretReachesTheTerminalOrTheLogsWithoutDebug) {
  const std::string key = SessionKey();
  ASSERT_FALSE(key.empty());
  std::string seen;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"once"}, std::vector<std::string>{"backfill", "15"}}) {
    ChildResult result = Sync(args);
    ASSERT_EQ(result.exit_status, 0) << args[0] << "\n" << result.out << result.err;
    seen += result.out + result.err;
  }
  ChildResult run = Sync({"run"}, "13800000001", "demo123", {}, SIGTERM, 3000);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  seen += run.out + run.err + LogFiles();
  for (const std::string& secret : {key, std::string("demo123")}) {
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  }

  // --debug shows the service replies, the session key among them.
  ChildResult debug_once = Sync({"--debug", "once"});
  EXPECT_NE((debug_once.out + debug_once.err).find(key), std::string::npos) << debug_once.err;
}

}  // namespace
}  // namespace velmora
