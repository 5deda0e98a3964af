// The periodic back-fill: the last 24 hours every 2 hours, the last 15 days
// when 864 minutes have passed since the last successful 15-day run and the
// last 45 days after 4608 minutes. Each run uploads only the lines that are
// new or whose payment state changed compared with the order table. The two
// longer runs keep the time they last began in the registry stand-in, shared
// by every account of the OS user.
//
// All functions run on the calling thread and block; they read the account
// and session from the AppContext and never throw.
#pragma once

#include <cstdint>
#include <string>

#include "sync/sync_control.h"

namespace velmora {

// Registry key and value names of the two back-fill stamps.
inline constexpr char kBackfillKey[] = "SOFTWARE\\Velmora";
inline constexpr char kStamp15Name[] = "last_upload_15days_orders_time_";
inline constexpr char kStamp45Name[] = "last_upload_45days_orders_time_";

// How often each runs: the 24-hour sync by the thread's gate tick, the two
// longer ones by minutes since their stamp.
inline constexpr uint32_t kDaySyncIntervalMs = 7200000;  // 2 hours
inline constexpr int kBackfill15Minutes = 864;
inline constexpr int kBackfill45Minutes = 4608;

// Thread procedure: sets backfill_running, runs whatever is due each turn and
// waits up to a minute on the stop event between turns. Clears
// backfill_running and returns 1 once the stop event is seen.
int BackfillThread(SyncControl& control);

// One date-range sync: days 0 is the last 24 hours (date-time texts), 15 and
// 45 the last that many days up to today (date texts). Returns the number of
// lines fetched after clean-up and before merging; 0 when nothing was
// fetched, the session was rejected or there is no session.
int SyncDateRange(SyncControl& control, int days);

// SyncDateRange(days) for 15 or 45 days, and when it fetched lines and every
// fetch, upload and save of the run succeeded (no failure counted on
// `control` meanwhile), the stamp of that length set to `began_at` (a local
// date-time text); otherwise it logs why the stamp stays as it was. What the
// thread does once a run is due, and what velmora-sync's `backfill` command
// does directly. Returns what SyncDateRange returned.
int SyncDateRangeStamped(SyncControl& control, int days, const std::string& began_at);

}  // namespace velmora
