// velmora-sync as a user runs it, against the sandbox on free ports: exit
// statuses, a whole `once`, and a kill -9 between an accepted upload and the
// local save.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <regex>

#include "sandbox/sandbox.h"
#include "store/order_table.h"
#include "support/child_process.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

constexpr int64_t kUserId = 10001;

class CliSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SandboxOptions options = SandboxFixture::DefaultOptions();
    options.daily_lines = 1500;  // two upload batches in 24 hours
    fixture_ = std::make_unique<SandboxFixture>(options);
    sandbox_ = &fixture_->sandbox();
  }

  ChildResult Sync(std::vector<std::string> args, const std::string& mobile = "13800000001",
                   const std::string& password = "demo123",
                   std::map<std::string, std::string> env = {}) {
    std::vector<std::string> full = {
        "--data-dir", dir_.File("data"), "--services", fixture_->services_file(), "--mobile",
        mobile,       "--password",      password};
    full.insert(full.end(), args.begin(), args.end());
    env["VELMORA_REGISTRY_FILE"] = dir_.File("registry");
    env["TZ"] = "Asia/Shanghai";
    return RunChild(VELMORA_SYNC_EXE, full, env);
  }

  std::map<std::pair<std::string, std::string>, int> Local() {
    OrderTable table(dir_.File("data/order.db"), [](const std::string&) {});
    std::vector<OrderRecord> lines;
    table.SelectDataFromDB(kUserId, lines, "1970-01-01 00:00:00", "2100-01-01 00:00:00");
    std::map<std::pair<std::string, std::string>, int> states;
    for (const OrderRecord& line : lines) states[{line.order_no, line.item_id}] = line.pay_status;
    return states;
  }

  std::map<std::pair<std::string, std::string>, int> Partner() {
    std::map<std::pair<std::string, std::string>, int> states;
    for (const PartnerLine& line : sandbox_->partner().Latest(kUserId)) {
      states[{line.order_no, line.item_id}] = line.pay_status;
    }
    return states;
  }

  TempDir dir_;
  std::unique_ptr<SandboxFixture> fixture_;
  Sandbox* sandbox_ = nullptr;
};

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

  ChildResult cleared = Sync({"clear"});
  EXPECT_EQ(cleared.exit_status, 0) << cleared.out << cleared.err;
  EXPECT_TRUE(Local().empty());
}

TEST_F(CliSyncTest, KilledBetweenAcceptedUploadAndSaveResendsOnTheNextRun) {
  ChildResult killed =
      Sync({"backfill", "0"}, "13800000001", "demo123", {{"VELMORA_KILL_AFTER_UPLOAD", "1"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
  auto upstream = Partner();
  ASSERT_FALSE(upstream.empty());
  EXPECT_TRUE(Local().empty()) << "the accepted batch was saved before the kill";

  ChildResult again = Sync({"backfill", "0"});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  auto partner = Partner();
  EXPECT_EQ(Local(), partner);
  // The batch accepted before the kill was sent again (the lines of it that
  // are still inside the second run's 24 hours), not lost or skipped.
  std::smatch range;
  ASSERT_TRUE(std::regex_search(again.out, range, std::regex("准备获取 (.{19})到")));
  int resent = 0;
  for (const PartnerLine& line : sandbox_->partner().Latest(kUserId)) {
    if (upstream.count({line.order_no, line.item_id}) && line.create_time >= range[1].str()) {
      EXPECT_EQ(line.times_received, 2) << line.order_no;
      ++resent;
    }
  }
  EXPECT_GT(resent, 0);
}

TEST_F(CliSyncTest, ReportWritesCsvWithOrderNumbersAsText) {
  // Today and yesterday, in the sandbox's (Beijing) calendar.
  std::string today = BeijingTimeText(sandbox_->clock().Now()).substr(0, 10);
  std::string yesterday = BeijingTimeText(sandbox_->clock().Now() - 86400).substr(0, 10);
  ChildResult result = Sync({"report", yesterday, today, "--csv", dir_.File("report.csv")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  std::string csv = ReadFileBytes(dir_.File("report.csv"));
  EXPECT_EQ(csv.rfind("\"下单时间\",\"确认收货时间\",\"商品\",\"订单编号\"", 0), 0u);
  EXPECT_NE(result.out.find("总订单数 "), std::string::npos);
  EXPECT_TRUE(Local().empty()) << "the report never touches the order table";
}

}  // namespace
}  // namespace velmora
