// The plain nested scans that MergeOrderLines and DiffOrderLines must agree
// with, line for line: the tests compare against them, the benchmarks time
// them. Quadratic on purpose; keep them obviously right rather than fast.
//
// Header only, so that bench programs can use it without the test library.
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orders/order_record.h"

namespace velmora {

// The first line of each identity, with the amounts and volumes of its
// repeats added in order and its pid rebuilt for `member`.
inline std::vector<OrderRecord> NestedMerge(const std::vector<OrderRecord>& lines, int64_t member) {
  std::vector<OrderRecord> result;
  for (size_t i = 0; i < lines.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) {
      seen = lines[j].order_no == lines[i].order_no && lines[j].item_id == lines[i].item_id;
    }
    if (seen) continue;
    OrderRecord out = lines[i];
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].order_no == out.order_no && lines[j].item_id == out.item_id) {
        out.pay_fee = out.pay_fee + lines[j].pay_fee;
        out.commission = out.commission + lines[j].commission;
        out.volume += lines[j].volume;
      }
    }
    out.pid = "mm_" + std::to_string(member) + "_" + out.site_id + "_" + out.adzone_id;
    result.push_back(out);
  }
  return result;
}

// The fetched lines whose identity is not stored, or stored with another
// pay_status (the first stored line of an identity counts).
inline std::vector<OrderRecord> NestedDiff(const std::vector<OrderRecord>& stored,
                                           const std::vector<OrderRecord>& fetched) {
  std::vector<OrderRecord> result;
  for (const OrderRecord& line : fetched) {
    const OrderRecord* match = nullptr;
    for (const OrderRecord& s : stored) {
      if (s.order_no == line.order_no && s.item_id == line.item_id) {
        match = &s;
        break;
      }
    }
    if (!match || match->pay_status != line.pay_status) result.push_back(line);
  }
  return result;
}

}  // namespace velmora
