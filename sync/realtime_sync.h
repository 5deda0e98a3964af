// The real-time sync: every 18 minutes the orders of the last 20 minutes, by
// creation time and by settlement time, are fetched, folded and uploaded in
// batches, and every accepted batch is stored in the order table. Also the
// batch step that the date-range sync shares, with its two text sets.
//
// All functions block until done (UploadInBatches uses helper threads of its
// own, ended before it returns); they read the
// signed-in account and session from the AppContext and log through the
// control's log sink and the output log. None of them throws.
#pragma once

#include <string>
#include <vector>

#include "orders/order_record.h"
#include "store/order_table.h"
#include "sync/sync_control.h"

namespace velmora {

// The lines a batch run writes; one set per sync path.
struct BatchTexts {
  const char* batch_line;  // log sink, with the first and past-the-last position
  const char* json_line;   // output log, before the JSON is built
  const char* send_line;   // output log, before the upload
  const char* done_line;   // output log, after the upload whatever its outcome
  const char* store_line;  // output log, before an accepted batch is stored
};

extern const BatchTexts kRealtimeTexts;
extern const BatchTexts kDateRangeTexts;

// Lines per upload batch.
inline constexpr size_t kBatchSize = 500;

// How often the real-time cycle runs.
inline constexpr uint32_t kCycleIntervalMs = 1080000;  // 18 minutes

// Thread procedure: sets realtime_running, runs a cycle whenever none ran yet
// or the last one ended more than 18 minutes ago, and waits up to a minute on
// the stop event between checks. Clears realtime_running and returns 1 once
// the stop event is seen.
int RealtimeSyncThread(SyncControl& control);

// One 20-minute window for one query type ("create_time" or "settle_time"),
// both count types. Returns the number of lines fetched after clean-up and
// before merging; 0 when nothing was fetched or there is no session.
int SyncRecentWindow(SyncControl& control, const std::string& query_type);

// Counts a failed read or save ("读取" / "保存") of the order table and logs
// it with the file and the SQLite error, and what to do when the file is
// damaged.
void NoteStoreFailure(SyncControl& control, const OrderTable& store, const char* what);

// Uploads `lines` in batches of kBatchSize, one after the other, and stores
// the lines of every batch the partner system accepted; nothing else is ever
// stored. A failed batch is counted in control.failed_batches and does not
// stop the next one; a failed save is counted in control.failed_store_calls
// (NoteStoreFailure). Lines the partner system would refuse are taken out
// first (KeepUploadableLines). Accepted batches are stored together, kSaveGroupLines at
// a time and the rest at the end: one transaction per batch would cost more
// than all the other local work of a long back-fill, and a line accepted but
// not yet stored when the process dies is simply sent again by the next run.
// The next batch is built, and accepted groups are stored, while a batch is
// in flight.
// Returns the number of batches that failed.
inline constexpr size_t kSaveGroupLines = 50000;
int UploadInBatches(SyncControl& control, std::vector<OrderRecord> lines, const BatchTexts& texts);

}  // namespace velmora
