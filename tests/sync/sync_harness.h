// The harness of the sync scenarios: the sandbox in-process on free ports,
// a temporary data folder and registry file, the AppContext signed in to the
// sandbox's demo account with an authorised session, a FakeEnv starting at a
// fixed Beijing time, a recording log sink and the sync control object.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "orders/order_record.h"
#include "platform/fake_env.h"
#include "sandbox/sandbox.h"
#include "support/recording_views.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "sync/sync_control.h"

namespace velmora {

// (order_no, item_id) -> pay_status.
using LineStates = std::map<std::pair<std::string, std::string>, int>;

class SyncHarness : public ::testing::Test {
 protected:
  // The demo account whose affiliate session the sandbox already holds.
  static constexpr int64_t kUserId = 10001;
  static constexpr const char* kMobile = "13800000001";
  static constexpr const char* kPassword = "demo123";

  void SetUp() override;
  void TearDown() override;

  // Override to change the sandbox before it starts, or the account.
  virtual int DailyLines() const { return 1000; }
  virtual const char* Mobile() const { return kMobile; }
  virtual bool NeedsSession() const { return true; }

  // The partner system's latest version of every line of the account.
  LineStates PartnerStates() const;
  // Every line the partner system received for the account, all versions:
  // (order_no, item_id) -> number of distinct versions.
  std::map<std::pair<std::string, std::string>, int> PartnerVersionCounts() const;
  // The local order table of the account.
  LineStates LocalStates() const;
  std::vector<OrderRecord> LocalLines() const;
  // The lines of every upload the sandbox received after request `after_seq`.
  std::vector<std::vector<std::pair<std::string, std::string>>> UploadsAfter(
      uint64_t after_seq) const;
  uint64_t LastRequestSeq() const;
  // Identities of the lines the sandbox holds for the account's member that
  // were created in [from, to) (Unix seconds) and exist at the sandbox's now.
  std::set<std::pair<std::string, std::string>> GeneratedIds(int64_t from, int64_t to) const;
  static std::set<std::pair<std::string, std::string>> Ids(const LineStates& states);

  // Runs `fn` on a thread of the env and, with the clock held still, returns
  // once every thread is blocked; Finish stops sync and joins.
  void StartOnEnv(std::function<void()> fn);
  void FinishThreads();
  // With the clock held, moves it on in 10 ms steps (each letting every
  // thread run what is due) until `done` holds; fails after `limit_ms`.
  void AdvanceUntil(const std::function<bool()>& done, uint64_t limit_ms = 3600000);

  TempDir dir_;
  std::unique_ptr<ScopedEnvVar> data_var_;
  std::unique_ptr<ScopedEnvVar> services_var_;
  std::unique_ptr<ScopedEnvVar> registry_var_;
  std::unique_ptr<SandboxFixture> fixture_;
  Sandbox* sandbox_ = nullptr;  // fixture_->sandbox()
  std::unique_ptr<FakeEnv> env_;
  RecordingLogSink log_;
  std::unique_ptr<SyncControl> control_;
  std::vector<std::thread> threads_;
  int64_t start_unix_ = 0;
};

}  // namespace velmora
