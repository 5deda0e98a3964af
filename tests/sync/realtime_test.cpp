// The real-time thread in virtual time against the sandbox, and the batch
// step both sync paths share.
#include <fmt/format.h>

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/http_client.h"
#include "support/order_lines.h"
#include "sync/realtime_sync.h"
#include "sync_harness.h"

namespace velmora {
namespace {

class RealtimeSyncTest : public SyncHarness {
 protected:
  // Lines the thread has asked for, in order.
  std::vector<std::string> WindowStarts() const { return log_.Matching("    [实时线程]准备获取 "); }
};

TEST_F(RealtimeSyncTest, SwitchingOnRunsACycleAtOnceByCreateThenSettleTime) {
  std::string start = NowText(*env_, -1200);
  StartOnEnv([this] { RealtimeSyncThread(*control_); });

  // The clock has not moved: the cycle ran before the first wait.
  std::vector<std::string> expected = {
      "    [实时线程]准备获取 " + start + " 后20分钟的订单数据(create_time)",
      "    [实时线程]准备获取 " + start + " 后20分钟的订单数据(settle_time)",
  };
  EXPECT_EQ(WindowStarts(), expected);
  EXPECT_EQ(control_->realtime_running, 1);
  EXPECT_NE(control_->realtime_tick, 0u);

  // What was fetched went up and into the table.
  ASSERT_FALSE(PartnerStates().empty());
  EXPECT_EQ(LocalStates(), PartnerStates());

  FinishThreads();
  EXPECT_EQ(control_->realtime_running, 0);
}

TEST_F(RealtimeSyncTest, RestartWithin18MinutesFetchesNothingUntilTheyHavePassed) {
  StartOnEnv([this] { RealtimeSyncThread(*control_); });
  uint32_t cycle_end = control_->realtime_tick;
  FinishThreads();  // stop: the thread ends after its 30 s pause
  ASSERT_EQ(WindowStarts().size(), 2u);

  env_->SetAutoAdvance(false);
  env_->Advance(10 * 60000);
  StartOnEnv([this] {
    control_->stop_event->Reset();
    RealtimeSyncThread(*control_);
  });
  // Checks every minute; 18 minutes after the cycle ended is not yet "more
  // than 18 minutes".
  while (env_->TickCount() + 60000 - cycle_end <= 18 * 60000) env_->Advance(60000);
  EXPECT_EQ(WindowStarts().size(), 2u);
  env_->Advance(60000);
  EXPECT_EQ(WindowStarts().size(), 4u);
}

TEST_F(RealtimeSyncTest, WithoutSessionEveryCycleLogsTwoLinesAndNothingElse) {
  App().set_session_state(SessionState::kNotAuthorised);
  StartOnEnv([this] { RealtimeSyncThread(*control_); });
  env_->Advance(19 * 60000);
  const std::string line = "    [实时线程]您还未登录联盟授权，无法获取订单数据";
  EXPECT_EQ(log_.Lines(), std::vector<std::string>(4, line));
}

OrderRecord UploadableLine(int i) {
  return OrderLine(std::to_string(3300000000000 + i), std::to_string(600000 + i),
                   "测试商品" + std::to_string(i), "2026-05-20 13:50:00", 12, {10, 5, 0.5f, 1},
                   {"45", "站点", "678", "推广位", "mm_1_45_678"});
}

std::vector<OrderRecord> UploadableLines(int count) {
  std::vector<OrderRecord> lines;
  for (int i = 0; i < count; ++i) lines.push_back(UploadableLine(i));
  return lines;
}

// The states of the lines whose positions `keep` accepts, as the partner
// system and the order table are expected to hold them.
LineStates StatesOf(const std::vector<OrderRecord>& lines, auto keep) {
  LineStates states;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keep(i)) states[{lines[i].order_no, lines[i].item_id}] = lines[i].pay_status;
  }
  return states;
}

TEST_F(RealtimeSyncTest, BatchesOf500AndAFailedFirstBatchIsNeitherStoredNorBlocking) {
  std::vector<OrderRecord> lines = UploadableLines(730);
  int failed = 0;
  {
    // The first batch reaches neither upload host; the second goes through.
    ScopedHttpFault fault(0, 2);
    failed = UploadInBatches(*control_, lines, kRealtimeTexts);
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(control_->failed_batches, 1);
  std::vector<std::string> batches = log_.Matching("    [实时线程]同步");
  EXPECT_EQ(batches, (std::vector<std::string>{"    [实时线程]同步0到500条订单数据",
                                               "    [实时线程]同步500到730条订单数据"}));

  LineStates second_batch = StatesOf(lines, [](size_t i) { return i >= 500; });
  EXPECT_EQ(PartnerStates(), second_batch);
  EXPECT_EQ(LocalStates(), second_batch);
}

TEST_F(RealtimeSyncTest, FailedBatchWhileAGroupIsBeingStoredLeavesOnlyAcceptedLinesEverywhere) {
  // Batches 0-99 fill the first save group, which is stored while the upload
  // goes on; batch 100 fails on both hosts, and batch 101 is accepted and
  // moves into the gap beside the group being stored.
  std::vector<OrderRecord> lines = UploadableLines(51000);
  ScopedHttpFault fault(100, 2);
  EXPECT_EQ(UploadInBatches(*control_, lines, kRealtimeTexts), 1);
  LineStates accepted = StatesOf(lines, [](size_t i) { return i / 500 != 100; });
  EXPECT_EQ(PartnerStates(), accepted);
  EXPECT_EQ(LocalStates(), accepted);
}

TEST_F(RealtimeSyncTest, DateRangeTextsHaveNoPrefix) {
  std::vector<OrderRecord> lines = {UploadableLine(1)};
  UploadInBatches(*control_, lines, kDateRangeTexts);
  EXPECT_EQ(log_.Matching("同步0到"), std::vector<std::string>{"同步0到1条订单数据"});
}

}  // namespace
}  // namespace velmora
