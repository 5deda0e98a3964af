#include "sync/upload_batches.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "app/app_context.h"
#include "net/order_upload.h"

namespace velmora {

const BatchTexts kRealtimeTexts = {
    "    [实时线程]同步%d到%d条订单数据", "    [实时线程]准备生成订单数据",
    "    [实时线程]准备同步订单",         "    [实时线程]订单数据同步完成",
    "    [实时线程]准备写入数据库",       "    [实时线程]",
};

const BatchTexts kDateRangeTexts = {
    "同步%d到%d条订单数据", "准备生成订单数据", "准备同步订单",
    "订单数据同步完成",     "准备写入数据库",   "",
};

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

// Work started on a thread of the Env, whose result Get hands over once the
// thread ended; the wait goes through the Env, so a fake clock sees it. Where
// no thread can be started, the work runs on the caller in Get.
template <typename Result>
class Beside {
 public:
  Beside() = default;
  Beside(Env& env, std::function<Result()> work) : env_(&env), state_(std::make_unique<State>()) {
    state_->work = std::move(work);
    try {
      // The state stays where it is when this moves, and outlives the thread:
      // every way out of a Beside joins it first.
      thread_ = env.StartThread([state = state_.get()] { state->result = state->work(); });
    } catch (const std::system_error&) {
    }
  }
  Beside(Beside&&) = default;
  Beside& operator=(Beside&& other) {
    Wait();
    env_ = other.env_;
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~Beside() { Wait(); }

  bool valid() const { return state_ != nullptr; }

  Result Get() {
    Wait();
    if (!state_->result) state_->result = state_->work();
    Result result = std::move(*state_->result);
    state_.reset();
    return result;
  }

 private:
  struct State {
    std::function<Result()> work;
    std::optional<Result> result;
  };

  void Wait() {
    if (thread_.joinable()) env_->JoinThread(thread_);
  }

  Env* env_ = nullptr;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace

void NoteStoreFailure(SyncControl& control, const OrderTable& store, const char* what) {
  ++control.failed_store_calls;
  control.log.AddLog("%s本地订单数据库%s失败：%s", what, store.db_path, store.LastError());
  if (store.LastErrorIsDamage()) {
    control.log.AddLog(
        "本地订单数据库%s已损坏，程序不会改写它；请用 velmora-sync move-damaged-db "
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
    return Beside<PreparedBatch>(control.env, [batch = batch_at(offset), user_id, edition] {
      return PrepareBatch(batch, user_id, edition);
    });
  };

  size_t kept = 0;        // lines [0, kept) were accepted
  size_t saved_upto = 0;  // lines [0, saved_upto) are stored or being stored
  Beside<bool> saving;
  auto save_accepted = [&] {
    if (saving.valid()) saving.Get();
    if (kept == saved_upto) return;
    std::span<const OrderRecord> group(lines.data() + saved_upto, kept - saved_upto);
    saved_upto = kept;
    saving = Beside<bool>(control.env, [&control, user_id, group] {
      PhaseTimer timer(control.phase_times.store_ns);
      OrderTable& store = *App().order_store;
      if (store.SaveDataToDB(user_id, group)) return true;
      NoteStoreFailure(control, store, "保存");
      return false;
    });
  };

  Beside<PreparedBatch> next;
  if (total > 0) next = prepare(0);
  int failed = 0;
  for (size_t offset = 0; offset < total; offset += kBatchSize) {
    size_t end = std::min(offset + kBatchSize, total);
    // A batch in flight finishes and what was accepted is stored; none begins
    // after a stop. The lines not sent are fetched again by the next run.
    if (StopRequested(control)) {
      control.log.AddLog("%s同步已停止，余下%d条订单数据下次再同步", texts.prefix,
                         static_cast<int>(total - offset));
      break;
    }
    control.log.AddLog(texts.batch_line, static_cast<int>(offset), static_cast<int>(end));

    bool accepted_now = false;
    {
      PhaseTimer timer(control.phase_times.upload_ns);
      WriteOutputLog(texts.json_line);
      PreparedBatch batch = next.Get();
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
  if (saving.valid()) saving.Get();
  return failed;
}

}  // namespace velmora
