// The batch step the sync paths share: lines checked, uploaded to the partner
// system kBatchSize at a time, and every accepted batch stored in the order
// table; with the two text sets the real-time and date-range paths write.
//
// UploadInBatches blocks until done; its helper threads start through the
// control's Env and end before it returns. It reads the signed-in account
// from the AppContext and never throws.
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
  const char* prefix;      // log sink, before the path's other lines
};

extern const BatchTexts kRealtimeTexts;
extern const BatchTexts kDateRangeTexts;

// Lines per upload batch.
inline constexpr size_t kBatchSize = 500;

// Counts a failed read or save ("读取" / "保存") of the order table and logs
// it with the file and the SQLite error, and what to do when the file is
// damaged.
void NoteStoreFailure(SyncControl& control, const OrderTable& store, const char* what);

// Accepted lines stored in one transaction: one per batch would cost more
// than all the other local work of a long back-fill.
inline constexpr size_t kSaveGroupLines = 50000;

// Uploads `lines` in batches of kBatchSize, one after the other, and stores
// the lines of every batch the partner system accepted; nothing else is ever
// stored. A failed batch is counted in control.failed_batches and does not
// stop the next one; a failed save is counted in control.failed_store_calls
// (NoteStoreFailure). Lines the partner system would refuse are taken out
// first (KeepUploadableLines). Accepted batches are stored kSaveGroupLines at
// a time and the rest at the end; a line accepted but not yet stored when the
// process dies is simply sent again by the next run. The next batch is built,
// and accepted groups are stored, while a batch is in flight. Once the
// control's stop event is signalled no further batch begins; the lines not
// sent are left to the next run. Returns the number of batches that failed.
int UploadInBatches(SyncControl& control, std::vector<OrderRecord> lines, const BatchTexts& texts);

}  // namespace velmora
