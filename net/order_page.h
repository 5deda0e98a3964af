#pragma once

#include <vector>

#include "net/api_result.h"
#include "orders/order_record.h"

namespace velmora {

struct HttpResponse;

// Converts one downloaded order result page into lines appended to `lines`:
// code 0 with the page's orders ("获取订单数据成功", or "该时间无任何订单"
// when the results hold no order array), 3 when the page is not a JSON object,
// 4 when it holds no order response (detail from the platform's
// "error_response", and the page goes to the error log of App()), 5 when the
// platform rejected the session. `count_type` 2 computes the commission from
// rate and amount instead of reading it. Safe on any thread.
ApiResult ParseOrderPage(const HttpResponse& download, int count_type,
                         std::vector<OrderRecord>& lines);

}  // namespace velmora
