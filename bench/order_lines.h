// Order lines shaped like a busy account's fetches, shared by the benchmarks:
// 19-digit order numbers, 12-digit item ids, Chinese titles of about thirty
// characters, site and ad-zone names, pid, times of a given day.
#pragma once

#include <fmt/printf.h>

#include <cstdint>
#include <random>
#include <string>

#include "orders/order_record.h"

namespace velmora::bench {

inline std::string DayText(int day) {
  // Days counted from 2024-01-01 in a 28-day month grid: only the text form matters.
  return fmt::sprintf("2024-%02d-%02d", 1 + day / 28, 1 + day % 28);
}

inline OrderRecord MakeLine(int64_t serial, int day, std::mt19937_64& random) {
  static const char* const kWords[] = {"包邮", "新款", "夏季", "男士", "女装",   "纯棉",  "短袖",
                                       "T恤",  "宽松", "休闲", "运动", "跑步",   "鞋子",  "官方",
                                       "旗舰", "正品", "手机", "壳",   "数据线", "充电器"};
  OrderRecord line;
  line.order_no = std::to_string(3000000000000000000LL + serial * 7919);
  line.item_id = std::to_string(600000000000LL + static_cast<int64_t>(random() % 100000000));
  line.create_time =
      fmt::sprintf("%s %02d:%02d:%02d", DayText(day), random() % 24, random() % 60, random() % 60);
  for (int i = 0; i < 14; ++i) line.title += kWords[random() % 20];
  line.title += "2024 XL";
  line.pay_status = 12;
  line.pay_fee = static_cast<float>(random() % 100000) / 100.0f;
  line.comm_rate = static_cast<float>(random() % 3000) / 100.0f;
  line.commission = line.pay_fee * line.comm_rate / 100.0f;
  line.volume = 1 + static_cast<int>(random() % 3);
  line.site_id = std::to_string(10000000 + random() % 1000);
  line.site_name = "我的推广网站";
  line.adzone_id = std::to_string(100000000000LL + static_cast<int64_t>(random() % 100000));
  line.adzone_name = "微信群推广位" + std::to_string(random() % 100);
  line.pid = "mm_123456789_" + line.site_id + "_" + line.adzone_id;
  return line;
}

}  // namespace velmora::bench
