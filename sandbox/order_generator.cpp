/*
 * Generates a synthetic affiliate order history that is fully determined by the seed. The
 * constructor draws a fixed catalogue of 800 items and a list of sites and ad zones. Window
 * rebuilds one time window's lines for a member from the seed, the member id and the window index
 * alone, so nothing is stored and repeated queries return identical lines. Query visits every
 * window that can hold lines whose create or settle time falls in [start, start + kWindowSeconds),
 * drops lines created after now, and sorts the rest. StatusAt derives a line's status from the
 * caller's clock, so orders age as now moves.
 */
#include "sandbox/order_generator.h"

#include "sandbox/random.h"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

constexpr const char* kTags[] = {"【官方正品】", "【顺丰包邮】", "【买一送一】",
                                 "[现货速发]",   "★爆款★",       "『旗舰店』",
                                 "【限时秒杀】", "（预售）",     "【拍2件更优惠】"};
constexpr const char* kBrands[] = {"南极人",   "三只松鼠", "小米",   "百草味", "欧莱雅",
                                   "安踏",     "良品铺子", "美的",   "九阳",   "恒源祥",
                                   "ＯＰＰＯ", "蓝月亮",   "李宁",   "洁柔",   "科沃斯",
                                   "花西子",   "回力",     "苏泊尔", "Ｈ＆Ｍ", "优衣库同款"};
constexpr const char* kProducts[] = {
    "纯棉四件套床上用品", "每日坚果混合装",     "无线蓝牙耳机降噪", "316不锈钢保温杯",
    "加厚连帽羽绒服",     "空气炸锅家用大容量", "氨基酸男士洗面奶", "儿童透气运动鞋",
    "抽纸餐巾纸整箱",     "洗衣液薰衣草香",     "扫地机器人全自动", "散粉定妆持久控油",
    "帆布鞋男女同款",     "电饭煲智能预约",     "手机壳防摔硅胶",   "速干T恤男短袖",
    "猫粮成猫幼猫通用",   "厨房置物架多层",     "护手霜滋润保湿",   "LED台灯护眼学习"};
constexpr const char* kSpecs[] = {"（2026新款）",
                                  " ５００ｍｌ×2瓶",
                                  " 1.8m床",
                                  " ×2件",
                                  " 100g*5袋",
                                  "!!",
                                  "~送运费险",
                                  "，送礼佳品",
                                  "…",
                                  "“限时”特惠",
                                  " 26\"大号",
                                  " S/M/L/XL",
                                  " 黑色/白色",
                                  "（升级版）",
                                  " ＃热销",
                                  ""};
constexpr const char* kShops[] = {"官方旗舰店", "专卖店", "企业店", "品牌直营店", "小店"};

// One site and up to three ad zone names. An empty name means the slot is unused.
struct ZoneSeed {
  const char* site_name;
  const char* adzone_names[3];
};
constexpr ZoneSeed kZoneSeeds[] = {
    {"导购微信群", {"一号群", "二号群", "福利群"}},
    {"淘宝直播间", {"晚八点场", "午间场", ""}},
    {"自媒体APP", {"首页推荐", "搜索结果", "个人中心"}},
    {"“省钱”公众号", {"每日推文", "菜单栏", ""}},
};

// Share of the day's orders per Beijing hour (evening peak), mean 1.
constexpr double kHourWeight[24] = {0.6, 0.4, 0.25, 0.15, 0.1, 0.1, 0.2, 0.45, 0.7, 0.9, 1.0, 1.1,
                                    1.2, 1.1, 1.0,  1.0,  1.0, 1.1, 1.2, 1.4,  1.7, 1.9, 1.8, 1.2};

// Rounds to cents, for example 121.154 becomes 121.15.
double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// Division that rounds toward negative infinity, so windows before the epoch get their own
// negative indexes. FloorDiv(-1, 1200) is -1, whereas plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// daily_lines is clamped to at least 1. The catalogue and zones depend only on the seed, because
// the generator uses a fixed mix of it that does not involve the member or the window.
OrderGenerator::OrderGenerator(uint64_t seed, int daily_lines)
    : seed_(seed), daily_lines_(std::max(1, daily_lines)) {
  SandboxRandom random(MixSeed(seed_, 0xCA7A1065));
  constexpr double kIncomeRates[] = {0.015, 0.05, 0.1, 0.2, 0.3};
  constexpr double kCommissionRates[] = {1.0, 0.9};
  for (int i = 0; i < 800; ++i) {
    CatalogueItem item;
    // Item i lies in its own block of 7919 ids, since Below(n) is used as 0..n-1, so ids are
    // distinct and rise with i.
    item.item_id = 520000000000 + i * 7919 + random.Below(7919);
    std::string title;
    if (random.Below(3) == 0) title += random.Pick(kTags);
    title += random.Pick(kBrands);
    title += random.Pick(kProducts);
    title += random.Pick(kSpecs);
    if (random.Below(40) == 0) title += " \\ 包邮\r\n";  // sellers paste odd bytes too
    item.title = std::move(title);
    // The shop name uses a second, independent brand draw. For the price below, a draw of 0.5
    // gives 9.9 + 0.125 * 890 = 121.15, and half the time 0.1 is taken off to give 121.05.
    item.shop_name = std::string(random.Pick(kBrands)) + random.Pick(kShops);
    // Prices cluster low, with a long tail: 9.90 to about 900.
    item.price = Round2(9.9 + std::pow(random.Unit(), 3) * 890) - (random.Below(2) ? 0.1 : 0);
    item.income_rate = random.Pick(kIncomeRates);
    item.commission_rate = random.Pick(kCommissionRates);
    catalogue_.push_back(std::move(item));
  }
  // Site ids start at a random base and rise by 1 to 500 per site. Adzone ids start at a multiple
  // of 10 and rise by 1 to 50 per zone. Empty names are skipped, so the seeds yield 10 zones.
  int64_t site_id = 31450000 + random.Below(10000);
  for (const ZoneSeed& s : kZoneSeeds) {
    int64_t adzone_id = 109870000000 + random.Below(100000) * 10;
    for (const char* zone_name : s.adzone_names) {
      if (*zone_name == '\0') continue;
      zones_.push_back({site_id, s.site_name, adzone_id, zone_name});
      adzone_id += 1 + random.Below(50);
    }
    site_id += 1 + random.Below(500);
  }
}

std::vector<GeneratedLine> OrderGenerator::Window(int64_t member_id, int64_t index) const {
  // Mixing the member id and the window index gives every member an independent history, and it
  // lets any single window be regenerated on its own.
  SandboxRandom random(
      MixSeed(MixSeed(seed_, static_cast<uint64_t>(member_id)), static_cast<uint64_t>(index)));
  const int64_t start = index * kWindowSeconds;
  // Adding 8 hours converts the window start to Beijing time. The double modulo keeps negative
  // starts in 0..86399, so start = -3600 gives 25200, which is hour 7.
  const int hour = static_cast<int>(((start + 8 * 3600) % 86400 + 86400) % 86400 / 3600);
  // The daily volume is spread over the 72 windows of 20 minutes in a day. For example, with 3000
  // lines a day at hour 21 (weight 1.9), expected is 79.17 and target falls between 59 and 99.
  const double expected = daily_lines_ * kHourWeight[hour] / 72.0;
  const int target = static_cast<int>(expected * (0.75 + 0.5 * random.Unit()) + random.Unit());

  std::vector<GeneratedLine> lines;
  // A multi-line order can overshoot the target by at most two lines.
  lines.reserve(target + 3);
  const int64_t items = static_cast<int64_t>(catalogue_.size());
  // The loop stops once the target is met. The cap on orders bounds the loop if target is large.
  for (int order = 0; static_cast<int>(lines.size()) < target && order < 9999; ++order) {
    const int64_t order_no =
        1700000000000000000 + (index * 10000 + order) * 100 + random.Below(100);
    const int64_t create = start + random.Below(kWindowSeconds);
    // About one order in five gets count_type 2, which Query filters on.
    const int count_type = random.Below(5) == 0 ? 2 : 1;
    const int zone = static_cast<int>(random.Below(static_cast<int64_t>(zones_.size())));
    // Popular items sell more: squaring the draw favours low indexes.
    const double u = random.Unit();
    // For example, u = 0.5 selects index 200 of 800.
    int item = static_cast<int>(u * u * items);
    int line_count = 1;
    bool same_item = false;
    const int64_t shape = random.Below(100);
    // Draws 0 to 7 (8%) make an order of 2 or 3 lines of the same item. Draws 8 to 15 make two
    // lines whose second item is drawn uniformly. Every other draw makes a single line.
    if (shape < 8) {
      line_count = 2 + static_cast<int>(random.Below(2));
      same_item = true;  // e.g. two colours of one item: lines the client merges
    } else if (shape < 16) {
      line_count = 2;
    }
    for (int n = 0; n < line_count; ++n) {
      if (n > 0 && !same_item) item = static_cast<int>(random.Below(items));
      GeneratedLine line;
      line.order_no = order_no;
      line.trade_id = order_no + 1 + n;
      line.item = item;
      line.zone = zone;
      line.count_type = count_type;
      // The volume is 1 in 80% of lines and 2 or 3 otherwise. The fee below is the price times the
      // volume times a factor in [0.85, 1).
      line.volume = random.Below(10) < 8 ? 1 : 2 + static_cast<int>(random.Below(2));
      line.pay_fee = Round2(catalogue_[item].price * line.volume * (0.85 + 0.15 * random.Unit()));
      line.create_time = create;
      const int64_t settle_days =
          kMinSettleDays + random.Below(kMaxSettleDays - kMinSettleDays + 1);
      // Settlement comes whole days after creation plus up to one window. Query's settle-window
      // search relies on this.
      line.settle_time = create + settle_days * 86400 + random.Below(kWindowSeconds);
      // Success falls between one hour after creation and one hour before the settle day offset,
      // so it precedes settlement.
      line.succeed_time = create + 3600 + random.Below(settle_days * 86400 - 7200);
      // About 8% of lines become invalid between 10 minutes and 2 days after creation.
      if (random.Below(100) < 8) line.invalid_time = create + 600 + random.Below(2 * 86400);
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end(), [](const GeneratedLine& a, const GeneratedLine& b) {
    return a.create_time != b.create_time ? a.create_time < b.create_time : a.trade_id < b.trade_id;
  });
  return lines;
}

// Invalidity overrides everything once reached. A line that will become invalid reports Paid until
// then and never Succeeded or Settled. Settled is tested before Succeeded because succeed_time is
// earlier.
int OrderGenerator::StatusAt(const GeneratedLine& line, int64_t now) {
  if (line.invalid_time != 0 && now >= line.invalid_time) return kOrderStatusInvalid;
  if (line.invalid_time == 0 && now >= line.settle_time) return kOrderStatusSettled;
  if (line.invalid_time == 0 && now >= line.succeed_time) return kOrderStatusSucceeded;
  return kOrderStatusPaid;
}

std::vector<GeneratedLine> OrderGenerator::Query(int64_t member_id, int64_t start,
                                                 OrderTimeField field, int count_type,
                                                 int64_t now) const {
  const int64_t end = start + kWindowSeconds;
  std::vector<GeneratedLine> result;
  auto take = [&](int64_t first_window, int64_t last_window) {
    for (int64_t w = first_window; w <= last_window; ++w) {
      for (const GeneratedLine& line : Window(member_id, w)) {
        // Lines created after now do not exist yet, so they are skipped whatever field is queried.
        if (line.count_type != count_type || line.create_time > now) continue;
        // A settle query returns only lines already Settled at now. Lines that are due but invalid
        // are left out.
        if (field == OrderTimeField::kCreate) {
          if (line.create_time >= start && line.create_time < end) result.push_back(line);
        } else if (line.settle_time >= start && line.settle_time < end &&
                   StatusAt(line, now) == kOrderStatusSettled) {
          result.push_back(line);
        }
      }
    }
  };
  if (field == OrderTimeField::kCreate) {
    take(FloorDiv(start, kWindowSeconds), FloorDiv(end - 1, kWindowSeconds));
  } else {
    // settle = create + whole days + [0, 20 min): only a few windows per day
    // offset can hold lines that settle in [start, end).
    for (int64_t days = kMinSettleDays; days <= kMaxSettleDays; ++days) {
      const int64_t shift = days * 86400;
      // For each possible settle delay, the range runs from the window before the one holding
      // start - shift through the window holding end - 1 - shift. If start - shift equals k *
      // kWindowSeconds, windows k - 1 and k are scanned, because the settle time adds up to one
      // window.
      take(FloorDiv(start - shift - kWindowSeconds + 1, kWindowSeconds),
           FloorDiv(end - 1 - shift, kWindowSeconds));
    }
  }
  const bool by_settle = field == OrderTimeField::kSettle;
  // Sorted by the queried time, with ties broken by trade_id, so repeated queries give a stable
  // order.
  std::sort(result.begin(), result.end(),
            [by_settle](const GeneratedLine& a, const GeneratedLine& b) {
              const int64_t ta = by_settle ? a.settle_time : a.create_time;
              const int64_t tb = by_settle ? b.settle_time : b.create_time;
              return ta != tb ? ta < tb : a.trade_id < b.trade_id;
            });
  return result;
}

}  // namespace velmora
