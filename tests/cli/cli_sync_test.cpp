// velmora-sync as a user runs it, against the sandbox on free ports: exit
// statuses, a whole `once`, and a kill -9 between an accepted upload and the
// local save.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "cli_sync_fixture.h"
#include "support/report_reader.h"

namespace velmora {
namespace {

constexpr int64_t kUserId = kCliUserId;

TEST_F(CliSyncTest, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    std::string mobile, password;
    int status;
  };
  const Case cases[] = {
      {{"login"}, "13800000001", "demo123", 0},
      {{"login"}, "13800000001", "wrong", 3},
      {{"once"}, "13800000002", "demo123", 4},  // an account without affiliate session
      {{"report", "2026-01-01", "2026-01-02"}, "13800000002", "demo123", 4},
  };
  for (const Case& c : cases) {
    ChildResult result = Sync(c.args, c.mobile, c.password);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0] << " " << c.mobile << "\n" << result.out;
  }
}

TEST_F(CliSyncTest, HostsDownExitFiveAndAMissingServicesFileExitsTwo) {
  fixture_->Fault("primary.down backup.down");
  ChildResult down = Sync({"login"});
  EXPECT_EQ(down.exit_status, 5) << down.out << down.err;
  fixture_->ClearFaults();

  // A named services file that is not there is an error, not the defaults.
  const std::map<std::string, std::string> env = {{"VELMORA_REGISTRY_FILE", dir_.File("registry")}};
  ChildResult named = RunChild(VELMORA_SYNC_EXE,
                               {"--data-dir", dir_.File("data"), "--services", dir_.File("no.cfg"),
                                "--mobile", "13800000001", "--password", "demo123", "login"},
                               env);
  EXPECT_EQ(named.exit_status, 2);
  EXPECT_NE(named.err.find(dir_.File("no.cfg")), std::string::npos) << named.err;
  auto from_env = env;
  from_env["VELMORA_SERVICES"] = dir_.path();  // a folder, not a file
  ChildResult folder = RunChild(
      VELMORA_SYNC_EXE,
      {"--data-dir", dir_.File("data"), "--mobile", "13800000001", "--password", "demo123", "once"},
      from_env);
  EXPECT_EQ(folder.exit_status, 2) << folder.err;
  EXPECT_TRUE(folder.out.empty()) << "nothing was started: " << folder.out;
}

// One runner per data folder: a second one refuses with status 6 while the
// first lives, and a killed first one leaves nothing that blocks the next.
TEST_F(CliSyncTest, DataFolderLockHeldByALiveRunnerAndReleasedByAKilledOne) {
  ChildResult first;
  // Without an affiliate session `run` keeps waiting for one.
  std::thread runner([&] { first = Sync({"run"}, "13800000002", "demo123", {}, SIGKILL, 8000); });
  const std::string lock_file = dir_.File("data/velmora-sync.lock");
  for (int i = 0; i < 300 && ReadFileBytes(lock_file).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the child starting up
  }
  ASSERT_FALSE(ReadFileBytes(lock_file).empty());
  std::string holder = ReadFileBytes(lock_file);
  holder.pop_back();  // the line break
  for (std::vector<std::string> args :
       {std::vector<std::string>{"once"}, {"backfill", "0"}, {"clear", "--yes"}, {"run"}}) {
    ChildResult second = Sync(args);
    EXPECT_EQ(second.exit_status, 6) << args[0] << "\n" << second.out << second.err;
    EXPECT_NE(second.err.find("进程 " + holder), std::string::npos) << second.err;
  }
  EXPECT_EQ(Sync({"login"}).exit_status, 0) << "signing in does not need the folder";
  runner.join();
  EXPECT_EQ(first.signal, SIGKILL) << first.out << first.err;

  ChildResult after = Sync({"backfill", "0"}, "13800000002");
  EXPECT_EQ(after.exit_status, 4) << "gets past the lock to the missing session\n" << after.err;
}

TEST_F(CliSyncTest, StatusCheckAsksTheSessionService) {
  ChildResult before = Sync({"status"});
  EXPECT_EQ(before.exit_status, 0) << before.err;
  EXPECT_NE(before.out.find("没有查询记录"), std::string::npos) << before.out;
  ChildResult checked = Sync({"status", "--check"}, "13800000002");
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("未授权（"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("本地订单       0 条"), std::string::npos) << checked.out;
}

TEST_F(CliSyncTest, RunEndsCleanlyOnSigterm) {
  // Without an affiliate session `run` waits for one; a stop ends the wait.
  ChildResult result = RunChild(
      VELMORA_SYNC_EXE,
      {"--data-dir", dir_.File("data"), "--services", fixture_->services_file(), "--mobile",
       "13800000002", "--password", "demo123", "run"},
      {{"VELMORA_REGISTRY_FILE", dir_.File("registry")}, {"TZ", "Asia/Shanghai"}}, SIGTERM, 1500);
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(result.signal, 0);
}

TEST_F(CliSyncTest, OnceSyncsTheLastDayAndLogsTimedLines) {
  ChildResult result = Sync({"once"});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("  [实时线程]准备获取 "), std::string::npos);
  EXPECT_NE(result.out.find("同步订单数据到合伙人分销系统成功"), std::string::npos);
  // Log-sink lines are "HH:MM:SS  message".
  std::string first = result.out.substr(0, result.out.find('\n'));
  ASSERT_GE(first.size(), 10u);
  EXPECT_EQ(first[2], ':');
  EXPECT_EQ(first.substr(8, 2), "  ");
  EXPECT_FALSE(Partner().empty());
  EXPECT_EQ(Local(), Partner());
  // Fetch progress: one line per day and round, the last with no day left.
  EXPECT_NE(result.out.find("获取订单(1/2)："), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("获取订单(2/2)："), std::string::npos);
  EXPECT_NE(result.out.find("，还剩0天"), std::string::npos);

  // status reads what the run left behind, without the network.
  fixture_->Fault("primary.down backup.down");
  ChildResult status = Sync({"status"});
  fixture_->ClearFaults();
  EXPECT_EQ(status.exit_status, 0) << status.out << status.err;
  for (const std::string& text :
       {std::string("13800000001"), std::string("10001"), std::string("已授权"),
        std::string("上次实时同步"), std::string("run 运行时下次约在"),
        "本地订单       " + std::to_string(Local().size()) + " 条", std::string("order.db")}) {
    EXPECT_NE(status.out.find(text), std::string::npos) << text << "\n" << status.out;
  }

  // Off a terminal, clear needs --yes; with it, it says how many it removed,
  // on standard output and in the output log.
  const size_t stored = Local().size();
  ChildResult refused = Sync({"clear"});
  EXPECT_EQ(refused.exit_status, 2) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_EQ(Local().size(), stored);
  ChildResult cleared = Sync({"clear", "--yes"});
  EXPECT_EQ(cleared.exit_status, 0) << cleared.out << cleared.err;
  const std::string said = "已清除本地订单 " + std::to_string(stored) + " 条";
  EXPECT_NE(cleared.out.find(said), std::string::npos) << cleared.out;
  EXPECT_TRUE(Local().empty());
  std::string output_log;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("data/log"))) {
    if (entry.path().filename().string().rfind("output_", 0) == 0) {
      output_log += ReadFileBytes(entry.path().string());
    }
  }
  EXPECT_NE(output_log.find(said), std::string::npos);
}

TEST_F(CliSyncTest, KilledBetweenAcceptedUploadAndSaveResendsOnTheNextRun) {
  ChildResult killed =
      Sync({"backfill", "0"}, "13800000001", "demo123", {{"VELMORA_CRASH_AT", "accepted:1"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
  auto upstream = Partner();
  ASSERT_FALSE(upstream.empty());
  EXPECT_TRUE(Local().empty()) << "the accepted batch was saved before the kill";

  ChildResult again = Sync({"backfill", "0"});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  // The second run's 24 hours start a little later: lines of the first
  // batch created in between are upstream but no longer in its window (the
  // next longer back-fill stores them).
  const std::string start = WindowStart(again);
  EXPECT_EQ(Local(), Partner(start));
  // The batch accepted before the kill was sent again (the lines of it that
  // are still inside the second run's 24 hours), not lost or skipped.
  int resent = 0;
  for (const PartnerLine& line : sandbox_->partner().Latest(kUserId)) {
    if (upstream.count({line.order_no, line.item_id}) && line.create_time >= start) {
      EXPECT_EQ(line.times_received, 2) << line.order_no;
      ++resent;
    }
  }
  EXPECT_GT(resent, 0);
}

TEST_F(CliSyncTest, ReportSavesCsvAndXlsxWithOrderNumbersAsText) {
  // Today and yesterday, in the sandbox's (Beijing) calendar.
  std::string today = BeijingTimeText(sandbox_->clock().Now()).substr(0, 10);
  std::string yesterday = BeijingTimeText(sandbox_->clock().Now() - 86400).substr(0, 10);
  ChildResult result = Sync({"report", yesterday, today, "--status", "valid", "--csv",
                             dir_.File("report.csv"), "--xlsx", dir_.File("report.xlsx")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  std::smatch counted;
  ASSERT_TRUE(std::regex_search(result.out, counted, std::regex("有效订单 (\\d+)笔  ([0-9.]+)元")))
      << result.out;
  size_t valid = std::stoul(counted[1].str());
  ASSERT_GT(valid, 100u);
  for (const char* name : {"report.csv", "report.xlsx"}) {
    SCOPED_TRACE(name);
    std::optional<ReportFileRows> rows = ReadReportFile(dir_.File(name));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1 + valid + 1 + 4);
    for (size_t i = 1; i <= valid; ++i) {
      const ReportFileCell& order_no = (*rows)[i][4];
      ASSERT_EQ(order_no.kind, 's');
      ASSERT_TRUE(std::regex_match(order_no.text, std::regex("\\d{12,19}"))) << order_no.text;
    }
    const std::vector<ReportFileCell>& total = (*rows)[valid + 3];
    EXPECT_EQ(total[0].text, "有效订单");
    EXPECT_EQ(total[1].number, static_cast<double>(valid));
    EXPECT_EQ(fmt::format("{:.2f}", total[2].number), counted[2].str());
  }
  EXPECT_TRUE(Local().empty()) << "the report never touches the order table";

  // An end before the start is allowed and says that nothing can match.
  ChildResult reversed = Sync({"report", today, yesterday});
  EXPECT_EQ(reversed.exit_status, 0) << reversed.out << reversed.err;
  EXPECT_NE(reversed.out.find("查询范围为空"), std::string::npos) << reversed.out;
  EXPECT_NE(reversed.out.find("总订单数 0"), std::string::npos) << reversed.out;
}

TEST_F(CliSyncTest, ADamagedOrderTableFailsTheRunIsKeptAndCanBeMovedAside) {
  ASSERT_EQ(Sync({"login"}).exit_status, 0);
  const std::string db = dir_.File("data/order.db");
  const std::string garbage(8192, 'x');
  { std::ofstream(db, std::ios::binary) << garbage; }

  for (const std::vector<std::string>& run : {std::vector<std::string>{"once"},
                                              std::vector<std::string>{"backfill", "0"}}) {
    ChildResult failed = Sync(run);
    EXPECT_EQ(failed.exit_status, 1) << run[0] << "\n" << failed.out << failed.err;
    EXPECT_NE(failed.out.find("本地订单数据库" + db), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("file is not a database"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("已损坏，程序不会改写它"), std::string::npos) << failed.out;
    EXPECT_EQ(ReadFileBytes(db), garbage);
  }
  EXPECT_TRUE(Partner().empty()) << "nothing is sent that cannot be stored";

  ChildResult moved = Sync({"move-damaged-db"});
  ASSERT_EQ(moved.exit_status, 0) << moved.out << moved.err;
  std::smatch aside;
  ASSERT_TRUE(std::regex_search(moved.out, aside, std::regex("已移到(\\S+order\\.db\\.damaged-\\d{8}-\\d{6})")))
      << moved.out;
  EXPECT_EQ(ReadFileBytes(aside[1].str()), garbage);
  EXPECT_EQ(Sync({"move-damaged-db"}).exit_status, 1) << "a sound (here: no) file stays";

  ChildResult again = Sync({"once"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_FALSE(Partner().empty());
  EXPECT_EQ(Local(), Partner());
}

}  // namespace
}  // namespace velmora
