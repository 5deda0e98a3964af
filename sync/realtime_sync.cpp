#include "sync/realtime_sync.h"

#include <algorithm>
#include <future>
#include <span>
#include <system_error>

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/order_fetch.h"
#include "net/order_upload.h"

namespace velmora {

const BatchTexts kRealtimeTexts = {
    "    [实时线程]同步%d到%d条订单数据", "    [实时线程]准备生成订单数据",
    "    [实时线程]准备同步订单",         "    [实时线程]订单数据同步完成",
    "    [实时线程]准备写入数据库",
};

const BatchTexts kDateRangeTexts = {
    "同步%d到%d条订单数据", "准备生成订单数据", "准备同步订单",
    "订单数据同步完成",     "准备写入数据库",
};

namespace {

void WriteOutputLog(const std::string& message) { App().log->WriteOutput(message); }

constexpr uint32_t kPauseAfterCycleMs = 30000;
constexpr uint32_t kStopWaitMs = 60000;

}  // namespace

int RealtimeSyncThread(SyncControl& control) {
  control.realtime_running = 1;
  for (;;) {
    if (GateOpen(control.env, control.realtime_tick, kCycleIntervalMs)) {
      SyncRecentWindow(control, "create_time");
      SyncRecentWindow(control, "settle_time");
      control.realtime_tick = GateTickNow(control.env);
      if (control.after_pass) control.after_pass(SyncPass::kRealtime);
      control.env.Sleep(kPauseAfterCycleMs);
    }
    if (control.stop_event->Wait(kStopWaitMs)) break;
  }
  control.realtime_running = 0;
  return 1;
}

int SyncRecentWindow(SyncControl& control, const std::string& query_type) {
  if (App().session_state != 1) {
    control.log.AddLog("    [实时线程]您还未登录联盟授权，无法获取订单数据");
    return 0;
  }
  std::string start = NowText(control.env, -1200);
  control.log.AddLog("    [实时线程]准备获取 %s 后20分钟的订单数据(%s)", start, query_type);
  WriteOutputLog("    [实时线程]准备获取订单api");

  std::vector<OrderRecord> lines;
  ApiResult first = FetchOrderWindow(start, 1, query_type, lines);
  control.failed_fetches += first.failed_windows;
  if (first.code == 5) {
    control.log.AddLog("    [实时线程]联盟授权无效，请重新登录联盟授权");
    return 0;
  }
  std::vector<OrderRecord> second;
  control.failed_fetches += FetchOrderWindow(start, 2, query_type, second).failed_windows;
  lines.insert(lines.end(), std::make_move_iterator(second.begin()),
               std::make_move_iterator(second.end()));

  CleanOrderTexts(lines);
  int fetched = static_cast<int>(lines.size());
  control.log.AddLog("    [实时线程]从淘宝联盟获取到%s的%d条订单数据", start, fetched);
  if (fetched == 0) {
    control.log.AddLog("    [实时线程]该时间%s内无新订单数据", start);
    return 0;
  }

  WriteOutputLog("    [实时线程]准备合并订单数据");
  std::vector<OrderRecord> merged =
      MergeOrderLines(std::move(lines), App().ReadSession().alimama_member_id);
  control.log.AddLog("    [实时线程]合并后为%d条订单数据", static_cast<int>(merged.size()));
  if (!merged.empty()) UploadInBatches(control, std::move(merged), kRealtimeTexts);
  return fetched;
}

namespace {

// A batch made ready to send: its orders JSON (written to the output log when
// the partner system refuses it) and the signed request body.
struct PreparedBatch {
  std::string json;
  std::string body;
};

PreparedBatch PrepareBatch(std::span<const OrderRecord> batch, int64_t user_id, int32_t edition) {
  PreparedBatch prepared;
  prepared.json = BuildOrdersJson(batch);
  prepared.body = BuildUploadBody(user_id, edition, prepared.json);
  return prepared;
}

// Starts `work` on a thread of its own; where no thread can be started, it
// runs on the caller when its result is asked for.
template <typename Work>
auto Beside(Work work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

}  // namespace

void NoteStoreFailure(SyncControl& control, const OrderTable& store, const char* what) {
  ++control.failed_store_calls;
  control.log.AddLog("%s本地订单数据库%s失败：%s", what, store.db_path, store.LastError());
  if (store.LastErrorIsDamage()) {
    control.log.AddLog(
        "本地订单数据库%s已损坏，程序不会改写它；请用 velmora-sync --move-damaged-db "
        "将其移到一旁（之后的补传会重新上传合伙人分销系统可能缺少的订单）",
        store.db_path);
  }
}

int UploadInBatches(SyncControl& control, std::vector<OrderRecord> lines, const BatchTexts& texts) {
  // The exchanges with the partner system take most of a long back-fill, so
  // the local work is done beside them: while one batch is in flight the next
  // is made ready on a helper thread, and accepted groups are stored on
  // another. Batches are read where they lie; accepted lines are gathered at
  // the front of `lines` (moved only after a failed batch left a gap) and
  // stored from there in order, one group at a time.
  lines = KeepUploadableLines(control.log, std::move(lines));
  // Lines the partner system accepts but that cannot be stored are sent again
  // by every later run: nothing goes out while the table cannot be written.
  if (!lines.empty() && !App().order_store->CheckWritable(App().user_id)) {
    NoteStoreFailure(control, *App().order_store, "写入");
    return 0;
  }
  const int64_t user_id = App().user_id;
  const int32_t edition = App().edition;
  const size_t total = lines.size();
  auto batch_at = [&](size_t offset) {
    return std::span<const OrderRecord>(lines.data() + offset,
                                        std::min(kBatchSize, total - offset));
  };
  auto prepare = [&](size_t offset) {
    return Beside([batch = batch_at(offset), user_id, edition] {
      return PrepareBatch(batch, user_id, edition);
    });
  };

  size_t kept = 0;        // lines [0, kept) were accepted
  size_t saved_upto = 0;  // lines [0, saved_upto) are stored or being stored
  std::future<void> saving;
  auto save_accepted = [&] {
    if (saving.valid()) saving.get();
    if (kept == saved_upto) return;
    std::span<const OrderRecord> group(lines.data() + saved_upto, kept - saved_upto);
    saved_upto = kept;
    saving = Beside([&control, user_id, group] {
      PhaseTimer timer(control.phase_times.store_ns);
      OrderTable& store = *App().order_store;
      if (!store.SaveDataToDB(user_id, group)) NoteStoreFailure(control, store, "保存");
    });
  };

  std::future<PreparedBatch> next;
  if (total > 0) next = prepare(0);
  int failed = 0;
  for (size_t offset = 0; offset < total; offset += kBatchSize) {
    size_t end = std::min(offset + kBatchSize, total);
    control.log.AddLog(texts.batch_line, static_cast<int>(offset), static_cast<int>(end));

    bool accepted_now = false;
    {
      PhaseTimer timer(control.phase_times.upload_ns);
      WriteOutputLog(texts.json_line);
      PreparedBatch batch = next.get();
      if (end < total) next = prepare(end);
      WriteOutputLog(texts.send_line);
      accepted_now = UploadOrderBody(control.log, batch.json, batch.body);
      WriteOutputLog(texts.done_line);
    }
    if (!accepted_now) {
      ++failed;
      ++control.failed_batches;
      continue;
    }
    if (control.after_upload_accepted) control.after_upload_accepted();
    WriteOutputLog(texts.store_line);
    // The slots before `offset` belong to failed batches nobody reads any
    // more; the next batch being prepared and the group being stored lie
    // elsewhere.
    if (kept != offset) {
      std::move(lines.begin() + offset, lines.begin() + end, lines.begin() + kept);
    }
    kept += end - offset;
    if (kept - saved_upto >= kSaveGroupLines) save_accepted();
  }
  save_accepted();
  if (saving.valid()) saving.get();
  return failed;
}

}  // namespace velmora
