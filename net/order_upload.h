#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "orders/order_record.h"

namespace velmora {

class LogSink;

// The orders JSON of one batch: an array of objects with eighteen members in
// the partner system's fixed order, without blanks. The title loses double
// quotes, backslashes, CR and LF; every other text value is written as a JSON
// string with quote, backslash and control characters escaped, so no value
// can break the array. Amounts are written with two decimals (0.00 for an
// amount that is not a finite number). "[]" for no lines. Pure functions, safe on any thread.
std::string BuildOrdersJson(std::span<const OrderRecord> lines);
inline std::string BuildOrdersJson(std::initializer_list<OrderRecord> lines) {
  return BuildOrdersJson(std::span<const OrderRecord>(lines.begin(), lines.size()));
}
std::string BuildOrderJson(const OrderRecord& line);

// Why the partner system would refuse `line`, or empty when it takes it:
// order_no and item_id must be digits, pay_status a state the system knows
// (3, 12, 13, 14), create_time (and settle_time unless empty) a
// "YYYY-MM-DD HH:MM:SS" time, site_id and adzone_id digits or empty, volume not
// negative, the amounts finite. Pure function, safe on any thread.
std::string UploadLineProblem(const OrderRecord& line);

// Takes out of `lines` every line UploadLineProblem refuses, writing one line
// per refused order to `log` with its order number and the reason, and
// returns the rest in order. A refused line is neither sent nor stored, so it
// is looked at again on the next run, and it never holds back a batch.
std::vector<OrderRecord> KeepUploadableLines(LogSink& log, std::vector<OrderRecord> lines);

// Delivers one batch (the text BuildOrdersJson made) to the partner
// distribution system, signed for App().user_id, trying the backup host once
// when the primary gives no answer at all. Writes the outcome as one line to
// `log` (and a rejection's reason and the batch to the output log). Returns
// true only when the system answered with the integer status 200. Blocks for
// at most two HTTP exchanges; safe on several threads at once.
bool UploadOrders(LogSink& log, const std::string& orders_json);

// UploadOrders with its body already built (BuildUploadBody of the same
// account and `orders_json`), for callers that prepare the next batch while
// one is in flight.
bool UploadOrderBody(LogSink& log, const std::string& orders_json, const std::string& body);

// The body of the upload request: account, sign, edition and the URL-encoded
// batch.
std::string BuildUploadBody(int64_t user_id, int32_t edition, const std::string& orders_json);

}  // namespace velmora
