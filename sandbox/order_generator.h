// Deterministic affiliate order history for the sandbox's order API.
//
// Orders are a pure function of (seed, member id, daily volume): each aligned
// 20-minute window of time is generated on demand from its own random
// stream, so asking for any window, in any order, on any run gives the same
// lines, and nothing is materialised up front. A line's state is a function
// of its age at the moment asked: paid (12), then succeeded (14), then settled
// (3, with a settlement time), or invalid (13) after some hours.
//
// Immutable after construction; const members are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

enum class OrderTimeField { kCreate, kSettle };

inline constexpr int kOrderStatusSettled = 3;
inline constexpr int kOrderStatusPaid = 12;
inline constexpr int kOrderStatusInvalid = 13;
inline constexpr int kOrderStatusSucceeded = 14;

struct CatalogueItem {
  int64_t item_id = 0;
  std::string title;
  std::string shop_name;
  double price = 0;
  double income_rate = 0;      // platform share given to the marketer, e.g. 0.2
  double commission_rate = 0;  // marketer's split of it, e.g. 0.9
};

struct AdZone {
  int64_t site_id = 0;
  std::string site_name;
  int64_t adzone_id = 0;
  std::string adzone_name;
};

struct GeneratedLine {
  int64_t order_no = 0;  // trade_parent_id; several lines may share it
  int64_t trade_id = 0;  // unique per line
  int item = 0;          // index into Catalogue()
  int zone = 0;          // index into Zones()
  int volume = 1;
  int count_type = 1;  // 1 or 2; an order's lines share it
  double pay_fee = 0;
  int64_t create_time = 0;  // Unix seconds
  int64_t succeed_time = 0;
  int64_t settle_time = 0;
  int64_t invalid_time = 0;  // 0 when the line never becomes invalid
};

class OrderGenerator {
 public:
  static constexpr int64_t kWindowSeconds = 1200;

  // daily_lines is the average number of lines per day (at least 1).
  OrderGenerator(uint64_t seed, int daily_lines);

  // Lines of member_id whose time field lies in [start, start + 20 min), that
  // exist at `now` (and, by settlement time, are settled at `now`), of the
  // given count type; ordered by that time field, then trade id.
  std::vector<GeneratedLine> Query(int64_t member_id, int64_t start, OrderTimeField field,
                                   int count_type, int64_t now) const;

  // Every line created in the aligned window `index` (start = index * 20 min).
  std::vector<GeneratedLine> Window(int64_t member_id, int64_t index) const;

  static int StatusAt(const GeneratedLine& line, int64_t now);

  const std::vector<CatalogueItem>& Catalogue() const { return catalogue_; }
  const std::vector<AdZone>& Zones() const { return zones_; }
  uint64_t seed() const { return seed_; }
  int daily_lines() const { return daily_lines_; }

 private:
  uint64_t seed_;
  int daily_lines_;
  std::vector<CatalogueItem> catalogue_;
  std::vector<AdZone> zones_;
};

// Settlement comes this many whole days (plus under 20 minutes) after creation.
inline constexpr int kMinSettleDays = 3;
inline constexpr int kMaxSettleDays = 20;

}  // namespace velmora
