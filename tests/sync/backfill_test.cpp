// The back-fill thread's schedule and the date-range sync, in virtual time
// against the sandbox.
#include "sync/backfill.h"
#include "app/app_context.h"
#include "app/settings.h"
#include "common/time_text.h"
#include "sync_harness.h"

#include <fstream>
#include <functional>

namespace velmora {
namespace {

class BackfillTest : public SyncHarness {
 protected:
  // The 15-day stamp as stored in the registry; it stays empty until a 15-day run writes it.
  std::string Stamp15() const { return RegistryReadText(kBackfillKey, kStamp15Name).text; }
  // The range line the 15-day run logs: from the date 15 days back to today's date, with dates
  // only.
  std::string FifteenDayLine() const {
    return "准备获取 " + TodayText(*env_, -15 * 86400) + "到" + TodayText(*env_, 0) + " 的订单数据";
  }
  // Keeps the 45-day run out of the way: its stamp is fresh.
  void Fresh45Stamp() { RegistryWriteText(kBackfillKey, kStamp45Name, NowText(*env_, 0)); }
};

TEST_F(BackfillTest, FirstStartSyncsTheDayThenAfter30SecondsFifteenDaysAndStampsIt) {
  // With the 45-day run held off, only the day sync and the 15-day check log range lines.
  Fresh45Stamp();
  std::string day_line =
      "准备获取 " + NowText(*env_, -86400) + "到" + NowText(*env_, 0) + " 的订单数据";
  uint32_t start_tick = env_->TickCount();
  StartOnEnv([this] { BackfillThread(*control_); });
  // Advances virtual time until the 15-day stamp appears, which marks the end of the thread's
  // first 15-day run.
  AdvanceUntil([this] { return !Stamp15().empty(); });

  // 24 hours with times, 15 days with dates only.
  EXPECT_EQ(log_.Matching("准备获取 "), (std::vector<std::string>{day_line, FifteenDayLine()}));
  uint32_t check_tick = log_.TickOf(FifteenDayLine());
  // The 15-day check starts 30000 ticks (30 s) after the day sync recorded in day_sync_tick.
  EXPECT_EQ(check_tick - control_->day_sync_tick, 30000u);
  // The stamp is the moment the 15-day check began.
  EXPECT_EQ(Stamp15(),
            DateTimeText(LocalTimeFromUnix(start_unix_ + (check_tick - start_tick) / 1000)));
  // backfill_running stays 1 while the thread lives and drops to 0 once FinishThreads has stopped
  // it.
  EXPECT_EQ(control_->backfill_running, 1);
  FinishThreads();
  EXPECT_EQ(control_->backfill_running, 0);
}

TEST_F(BackfillTest, FifteenDayStampIsDueOnlyWhenMoreThan864MinutesOld) {
  struct Case {
    int minutes;
    bool due;
  };
  // A stamp in the future (the clock was set back) is due at once.
  for (Case c : {Case{864, false}, Case{865, true}, Case{-600, true}}) {
    SCOPED_TRACE(c.minutes);
    log_.Clear();
    Fresh45Stamp();
    std::string stamp = NowText(*env_, -60 * c.minutes);
    RegistryWriteText(kBackfillKey, kStamp15Name, stamp);
    control_->day_sync_tick = GateTickNow(*env_);  // the 24-hour sync is not due
    // Zeroing both back-fill ticks leaves the stored stamps as the only gate for the runs.
    control_->backfill15_tick = 0;
    control_->backfill45_tick = 0;
    std::string now = NowText(*env_, 0);
    StartOnEnv([this] {
      // The stop event is reset at the start of each run, so one left signalled by an earlier case
      // cannot end this run.
      control_->stop_event->Reset();
      BackfillThread(*control_);
    });
    // A case that is not due has nothing to wait for; the checks below then confirm that the log
    // and the stamp are unchanged.
    if (c.due) AdvanceUntil([&] { return Stamp15() != stamp; });
    EXPECT_EQ(log_.Count(FifteenDayLine()), c.due ? 1 : 0);
    // A due run writes the time its check began, and that time equals now.
    EXPECT_EQ(Stamp15(), c.due ? now : stamp);
    FinishThreads();
  }
}

TEST_F(BackfillTest, ARunThatFetchesNothingWritesNoStampAndWaitsAnHour) {
  // The sandbox's clock before the whole range: no line of it exists yet.
  sandbox_->clock().Set(start_unix_ - 60 * 86400);
  Fresh45Stamp();
  StartOnEnv([this] { BackfillThread(*control_); });
  // Waits for the second no-data line, by which point the 15-day run has fetched nothing once.
  AdvanceUntil([this] { return log_.Count("该日期内无订单数据") == 2; });
  ASSERT_EQ(log_.Count(FifteenDayLine()), 1);
  EXPECT_EQ(log_.Count("该日期内无订单数据"), 2);
  uint32_t first = log_.TickOf(FifteenDayLine());

  while (env_->TickCount() - first + 60000 < 3600000) env_->Advance(60000);
  EXPECT_EQ(log_.Count(FifteenDayLine()), 1);
  // Two more minutes pass the hour mark, and the retry runs.
  env_->Advance(2 * 60000);
  EXPECT_EQ(log_.Count(FifteenDayLine()), 2);
  // Neither empty run writes a stamp.
  EXPECT_EQ(Stamp15(), "");
}

TEST_F(BackfillTest, AChangedStatusIsUploadedOnceAndStoredThenLeftAlone) {
  // Syncing day 0 first fills the local table. One line with status 14 is then stored locally as
  // 12 so that it looks changed.
  ASSERT_GT(SyncDateRange(*control_, 0), 0);
  std::vector<OrderRecord> stored = LocalLines();
  auto succeeded = std::find_if(stored.begin(), stored.end(),
                                [](const OrderRecord& line) { return line.pay_status == 14; });
  ASSERT_NE(succeeded, stored.end()) << "the history of the last day holds no succeeded line";
  OrderRecord line = *succeeded;
  line.pay_status = 12;
  ASSERT_TRUE(App().order_store->SaveDataToDB(kUserId, {line}));

  log_.Clear();
  uint64_t mark = LastRequestSeq();
  // The next sync finds only that line differing, uploads it alone, and stores the partner's
  // status 14 again.
  SyncDateRange(*control_, 0);
  EXPECT_EQ(log_.Count("对比结果:有1条订单数据新增或变更状态"), 1);
  auto uploads = UploadsAfter(mark);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0],
            (std::vector<std::pair<std::string, std::string>>{{line.order_no, line.item_id}}));
  EXPECT_EQ((LocalStates()[{line.order_no, line.item_id}]), 14);

  log_.Clear();
  mark = LastRequestSeq();
  // A third sync finds everything equal and uploads nothing.
  SyncDateRange(*control_, 0);
  EXPECT_EQ(log_.Count("对比结果：没有新增或变更的订单数据"), 1);
  EXPECT_TRUE(UploadsAfter(mark).empty());
}

TEST_F(BackfillTest, FifteenDaysEndToEndThenExactlyTheChangedLines) {
  std::string began = NowText(*env_, 0);
  // The stamped sync writes the began text as the 15-day stamp, as the check below shows.
  ASSERT_GT(SyncDateRangeStamped(*control_, 15, began), 0);
  EXPECT_EQ(Stamp15(), began);

  // Every line of those days reached the partner system once, and the local
  // table holds what the partner system holds.
  int64_t from = ParseTime(TodayText(*env_, -15 * 86400));
  int64_t now = env_->UnixTime();
  // Rounds up to whole 1200-second windows past from; for example, now - from = 2500 gives to =
  // from + 3600.
  int64_t to = from + ((now - from) / 1200 + 1) * 1200;  // through the last window asked
  LineStates partner = PartnerStates();
  EXPECT_EQ(Ids(partner), GeneratedIds(from, to));
  // Each line reached the partner exactly once: one version each, and times_received is 1.
  for (const auto& [id, versions] : PartnerVersionCounts()) ASSERT_EQ(versions, 1);
  for (const PartnerLine& line : sandbox_->partner().Latest(kUserId)) {
    ASSERT_EQ(line.times_received, 1) << line.order_no;
  }
  LineStates before = LocalStates();
  EXPECT_EQ(before, partner);

  // Three days later, by the sandbox's clock, states have moved on.
  sandbox_->clock().Advance(3 * 86400);
  uint64_t mark = LastRequestSeq();
  SyncDateRange(*control_, 15);
  LineStates after = PartnerStates();
  std::set<std::pair<std::string, std::string>> changed;
  for (const auto& [id, state] : after) {
    // changed collects lines that are new or whose state moved; the uploads have to cover exactly
    // these, each one once.
    if (before.count(id) == 0 || before.at(id) != state) changed.insert(id);
  }
  EXPECT_FALSE(changed.empty());
  std::set<std::pair<std::string, std::string>> uploaded;
  size_t uploaded_count = 0;
  for (const auto& upload : UploadsAfter(mark)) {
    uploaded.insert(upload.begin(), upload.end());
    uploaded_count += upload.size();
  }
  EXPECT_EQ(uploaded, changed);
  EXPECT_EQ(uploaded_count, changed.size());
  EXPECT_EQ(LocalStates(), after);
}

TEST_F(BackfillTest, ARunThatDidNotDoAllItsWorkWritesNoStamp) {
  const struct Case {
    std::string name;
    std::function<void()> harm;
    std::string log_line;
  } cases[] = {
      {"every upload refused", [this] { fixture_->Fault("primary.500"); },
       "网络错误，同步订单数据返回结果数据错误"},
      {"every order fetch fails", [this] { fixture_->Fault("order=remote-error"); },
       "之间的订单数据失败（数据错误，未找到正确Json Key）"},
      {"order table not a database",
       [] {
         // Overwriting the order table with 4096 'x' bytes makes it unreadable as a database.
         std::ofstream(App().order_store->db_path, std::ios::binary) << std::string(4096, 'x');
       },
       "已损坏，程序不会改写它"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    c.harm();
    const size_t held_before = PartnerStates().size();
    SyncDateRangeStamped(*control_, 15, NowText(*env_, 0));
    // Each harm stops the run from doing all its work, so no stamp is written.
    EXPECT_EQ(Stamp15(), "");
    EXPECT_GE(log_.Count(c.log_line), 1);
    EXPECT_EQ(log_.Count("15天补传未全部完成（获取、上传或保存失败），不记录本次补传时间"), 1);
    EXPECT_EQ(PartnerStates().size(), held_before) << "nothing is sent that cannot be stored";
    fixture_->ClearFaults();
  }
  // The damaged file is kept as it was.
  EXPECT_EQ(ReadFileBytes(App().order_store->db_path), std::string(4096, 'x'));
}

}  // namespace
}  // namespace velmora
