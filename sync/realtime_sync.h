// The real-time sync: every 18 minutes the orders of the last 20 minutes, by
// creation time and by settlement time, are fetched, folded and uploaded in
// batches (sync/upload_batches.h), and every accepted batch is stored in the
// order table.
//
// All functions block until done; they read the signed-in account and session
// from the AppContext and log through the control's log sink and the output
// log. None of them throws.
#pragma once

#include <string>
#include <vector>

#include "sync/sync_control.h"
#include "sync/upload_batches.h"

namespace velmora {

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

}  // namespace velmora
