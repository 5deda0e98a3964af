// Builds order lines for tests in one call: the texts and numbers a line
// carries from the order API to the upload, with the values each test picks.
//
// Plain values, no shared state.
#pragma once

#include <cstdint>
#include <string>

#include "orders/order_record.h"

namespace velmora {

// The amounts of one line.
struct OrderAmounts {
  float pay_fee = 0;
  float comm_rate = 0;
  float commission = 0;
  int32_t volume = 0;
};

// Where the line was promoted: site, ad zone and the pid built from them.
struct OrderPlace {
  std::string site_id;
  std::string site_name;
  std::string adzone_id;
  std::string adzone_name;
  std::string pid;
};

// shop_name, cate_name, pic_url and settle_time stay empty.
inline OrderRecord OrderLine(std::string order_no, std::string item_id, std::string title,
                             std::string create_time, int32_t pay_status,
                             const OrderAmounts& amounts, OrderPlace place) {
  OrderRecord line;
  line.create_time = std::move(create_time);
  line.item_id = std::move(item_id);
  line.title = std::move(title);
  line.order_no = std::move(order_no);
  line.pay_status = pay_status;
  line.pay_fee = amounts.pay_fee;
  line.comm_rate = amounts.comm_rate;
  line.commission = amounts.commission;
  line.volume = amounts.volume;
  line.site_id = std::move(place.site_id);
  line.site_name = std::move(place.site_name);
  line.adzone_id = std::move(place.adzone_id);
  line.adzone_name = std::move(place.adzone_name);
  line.pid = std::move(place.pid);
  return line;
}

}  // namespace velmora
