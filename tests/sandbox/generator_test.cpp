// The order generator, the Beijing clock texts and the form reader.
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "sandbox/order_generator.h"
#include "sandbox/sandbox_clock.h"
#include "sandbox/wire.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Parses a Beijing time text into epoch seconds, failing the calling test when the text is
// refused.
int64_t At(const char* text) {
  int64_t t = 0;
  EXPECT_TRUE(ParseBeijingTime(text, &t)) << text;
  return t;
}

TEST(SandboxClockText, BeijingTimeWhateverTheZone) {
  // The process zone is set far from Beijing, so any use of the local zone would change the
  // results.
  ScopedEnvVar tz("TZ", "America/New_York");
  tzset();
  // Beijing is eight hours ahead of UTC, so epoch 0 reads as 08:00. 1767196800 is 16:00 UTC of a
  // day, hence Beijing midnight, and one second less reads 23:59:59.
  EXPECT_EQ(BeijingTimeText(0), "1970-01-01 08:00:00");
  EXPECT_EQ(BeijingTimeText(1767196799), "2025-12-31 23:59:59");
  EXPECT_EQ(BeijingTimeText(1767196800), "2026-01-01 00:00:00");
  EXPECT_EQ(At("2024-02-29 12:00:00"), 1709179200);
  // Each value must come back unchanged after going to text and back.
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1709179199}, int64_t{2000000000}}) {
    EXPECT_EQ(At(BeijingTimeText(t).c_str()), t);
  }
  int64_t ignored = 7;
  // An impossible date or hour, a missing time, a different separator, an unpadded month and the
  // empty text are all refused.
  for (const char* bad : {"2026-02-29 00:00:00", "2026-13-01 00:00:00", "2026-01-01 24:00:00",
                          "2026-01-01", "2026-01-01T00:00:00", "2026-1-01 00:00:00", ""}) {
    EXPECT_FALSE(ParseBeijingTime(bad, &ignored)) << bad;
  }
  // A refused text leaves the output untouched.
  EXPECT_EQ(ignored, 7);
}

TEST(SandboxWire, FormValuesArePercentDecodedOnly) {
  const FormFields f =
      ParseForm("a=1+2&b=%e4%b8%ad%2F&c=&d&e=%zz&a=again&start_time=2026-05-10 20:00:00");
  // '+' stays a plus, not a blank, and a bad escape is kept as written. A name without '=' gets an
  // empty value, the first of two 'a' values wins, and a raw blank in a value survives.
  EXPECT_EQ(*FormValue(f, "a"), "1+2");
  EXPECT_EQ(*FormValue(f, "b"), "中/");
  EXPECT_EQ(*FormValue(f, "c"), "");
  EXPECT_EQ(*FormValue(f, "d"), "");
  EXPECT_EQ(*FormValue(f, "e"), "%zz");
  EXPECT_EQ(*FormValue(f, "start_time"), "2026-05-10 20:00:00");
  EXPECT_FALSE(FormValue(f, "z"));
}

TEST(SandboxGenerator, SameSeedSameHistoryWindowByWindow) {
  const OrderGenerator a(7, 3000), b(7, 3000), other(8, 3000);
  // Windows are numbered by epoch seconds divided by kWindowSeconds, so this is the index of the
  // window holding the start.
  const int64_t w = At("2026-05-10 20:00:00") / OrderGenerator::kWindowSeconds;
  // Asking in another order, or once more, gives the same lines.
  const auto later_first = a.Window(1, w + 5);
  const auto lines = a.Window(1, w);
  EXPECT_EQ(later_first.size(), a.Window(1, w + 5).size());
  ASSERT_EQ(lines.size(), b.Window(1, w).size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].trade_id, b.Window(1, w)[i].trade_id);
    EXPECT_EQ(lines[i].pay_fee, b.Window(1, w)[i].pay_fee);
  }
  EXPECT_NE(lines.front().order_no, other.Window(1, w).front().order_no);
  EXPECT_NE(lines.front().order_no, a.Window(2, w).front().order_no);  // another member
}

TEST(SandboxGenerator, RealisticDayOfOrders) {
  // The query test below counts windows as 1200 seconds, so these 72 windows make one day and
  // about 3000 lines are expected.
  const OrderGenerator g(1, 3000);
  const int64_t day = At("2026-05-10 00:00:00") / OrderGenerator::kWindowSeconds;
  size_t lines = 0;
  std::set<int64_t> orders, trade_ids;
  std::set<std::pair<int64_t, int>> order_items;
  int repeated_item_lines = 0, full_width_titles = 0, type2 = 0;
  std::set<int> zones;
  for (int64_t w = day; w < day + 72; ++w) {
    for (const GeneratedLine& line : g.Window(1, w)) {
      ++lines;
      orders.insert(line.order_no);
      // Trade ids must be unique across the day, while one order may repeat an item on several
      // lines.
      EXPECT_TRUE(trade_ids.insert(line.trade_id).second);
      if (!order_items.insert({line.order_no, line.item}).second) ++repeated_item_lines;
      EXPECT_GE(line.create_time, w * OrderGenerator::kWindowSeconds);
      EXPECT_LT(line.create_time, (w + 1) * OrderGenerator::kWindowSeconds);
      EXPECT_LT(line.succeed_time, line.settle_time);
      const std::string& title = g.Catalogue()[line.item].title;
      if (title.find("\xef\xbc") != std::string::npos) ++full_width_titles;  // U+FF00..FF3F
      zones.insert(line.zone);
      type2 += line.count_type == 2;
    }
  }
  // The bounds allow 20% either way around the 3000 daily lines asked for.
  EXPECT_GT(lines, 2400u);
  EXPECT_LT(lines, 3600u);
  EXPECT_LT(orders.size(), lines);     // some orders have several lines
  EXPECT_GT(repeated_item_lines, 10);  // ... of one item
  EXPECT_GT(full_width_titles, 10);
  EXPECT_GT(type2, 100);
  EXPECT_GE(zones.size(), 6u);
}

TEST(SandboxGenerator, StatesMoveForwardWithAge) {
  const OrderGenerator g(1, 3000);
  const int64_t w = At("2026-05-10 12:00:00") / OrderGenerator::kWindowSeconds;
  int settled = 0, invalid = 0;
  for (const GeneratedLine& line : g.Window(1, w)) {
    // Every line starts paid at its create time and, 30 days on, has ended settled or invalid.
    EXPECT_EQ(OrderGenerator::StatusAt(line, line.create_time), kOrderStatusPaid);
    const int final_state = OrderGenerator::StatusAt(line, line.create_time + 30 * 86400);
    EXPECT_TRUE(final_state == kOrderStatusSettled || final_state == kOrderStatusInvalid);
    settled += final_state == kOrderStatusSettled;
    invalid += final_state == kOrderStatusInvalid;
    if (final_state == kOrderStatusSettled) {
      // A settled line reads as succeeded from succeed_time up to one second before settle_time.
      EXPECT_EQ(OrderGenerator::StatusAt(line, line.succeed_time), kOrderStatusSucceeded);
      EXPECT_EQ(OrderGenerator::StatusAt(line, line.settle_time - 1), kOrderStatusSucceeded);
      EXPECT_EQ(OrderGenerator::StatusAt(line, line.settle_time), kOrderStatusSettled);
    }
  }
  EXPECT_GT(settled, 0);
}

TEST(SandboxGenerator, QueryCutsExactlyTwentyMinutesAndHidesTheFuture) {
  const OrderGenerator g(3, 20000);
  const int64_t start = At("2026-05-10 20:07:30");  // not aligned to a window
  const int64_t now = At("2026-05-10 20:20:00");
  size_t listed = 0;
  for (int type : {1, 2}) {
    const auto lines = g.Query(1, start, OrderTimeField::kCreate, type, now);
    listed += lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_GE(lines[i].create_time, start);
      EXPECT_LE(lines[i].create_time, now);  // not yet created lines stay hidden
      EXPECT_EQ(lines[i].count_type, type);
      if (i > 0) {
        EXPECT_LE(lines[i - 1].create_time, lines[i].create_time);
      }
    }
  }
  size_t expected = 0;
  // Counts lines of the start's window and the next, using 1200-second windows. A start 450 s into
  // window w gives w and w+1, and lines created after now drop out.
  for (int64_t w = start / 1200; w <= (start + 1199) / 1200; ++w) {
    for (const GeneratedLine& line : g.Window(1, w)) {
      expected += line.create_time >= start && line.create_time <= now;
    }
  }
  EXPECT_EQ(listed, expected);
  EXPECT_GT(listed, 0u);
}

}  // namespace
}  // namespace velmora
