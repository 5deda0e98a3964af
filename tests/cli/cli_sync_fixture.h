// velmora-sync run as a child process against an in-process sandbox on free
// ports, with its data folder and registry file in a private temporary
// folder; the order lines the partner system holds and those of the local
// table, for comparing after a run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/sandbox.h"
#include "store/order_table.h"
#include "support/child_process.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

namespace velmora {

inline constexpr int64_t kCliUserId = 10001;

class CliSyncTest : public ::testing::Test {
 protected:
  using LineStates = std::map<std::pair<std::string, std::string>, int>;

  // `daily_lines` 1500 makes two upload batches in 24 hours.
  explicit CliSyncTest(int daily_lines = 1500) : daily_lines_(daily_lines) {}

  void SetUp() override { StartSandbox(daily_lines_); }

  // A fresh sandbox (the partner system holding nothing) in place of the
  // running one.
  void StartSandbox(int daily_lines) {
    fixture_.reset();
    SandboxOptions options = SandboxFixture::DefaultOptions();
    options.daily_lines = daily_lines;
    fixture_ = std::make_unique<SandboxFixture>(options);
    sandbox_ = &fixture_->sandbox();
  }

  ChildResult Sync(std::vector<std::string> args, const std::string& mobile = "13800000001",
                   const std::string& password = "demo123",
                   std::map<std::string, std::string> env = {}, int signal = 0,
                   int signal_after_ms = 0, const ChildSetup& setup = {}) {
    std::vector<std::string> full = {
        "--data-dir", data_dir_, "--services", fixture_->services_file(),
        "--mobile",   mobile,    "--password", password};
    full.insert(full.end(), args.begin(), args.end());
    env["VELMORA_REGISTRY_FILE"] = registry_file_;
    env["TZ"] = "Asia/Shanghai";
    return RunChild(VELMORA_SYNC_EXE, full, env, signal, signal_after_ms, setup);
  }

  // The lines of the local table, those created from `from` on when given
  // (a time text, or a date for the whole day).
  LineStates Local(const std::string& from = "") {
    OrderTable table(data_dir_ + "/order.db", [](const std::string&) {});
    std::vector<OrderRecord> lines;
    std::string start = from.empty() ? "1970-01-01 00:00:00" : from;
    if (start.size() == 10) start += " 00:00:00";
    table.SelectDataFromDB(kCliUserId, lines, start, "2100-01-01 00:00:00");
    LineStates states;
    for (const OrderRecord& line : lines) states[{line.order_no, line.item_id}] = line.pay_status;
    return states;
  }

  // The lines the partner system holds, those created from `from` on when
  // given (a time text, or a date for the whole day).
  LineStates Partner(const std::string& from = "") {
    LineStates states;
    for (const PartnerLine& line : sandbox_->partner().Latest(kCliUserId)) {
      if (line.create_time >= from) states[{line.order_no, line.item_id}] = line.pay_status;
    }
    return states;
  }

  // Where the order window of a sync run began, as its log says.
  static std::string WindowStart(const ChildResult& run) {
    std::smatch range;
    if (!std::regex_search(run.out, range, std::regex("准备获取 (.+?)到"))) {
      ADD_FAILURE() << "no window in\n" << run.out;
      return "";
    }
    return range[1].str();
  }

  const int daily_lines_;
  TempDir dir_;
  // Where the runs keep their data; a test may move them for a fresh start.
  std::string data_dir_ = dir_.File("data");
  std::string registry_file_ = dir_.File("registry");
  std::unique_ptr<SandboxFixture> fixture_;
  Sandbox* sandbox_ = nullptr;
};

}  // namespace velmora
