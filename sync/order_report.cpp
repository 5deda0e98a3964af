#include "sync/order_report.h"

#include <algorithm>

#include <fmt/printf.h>

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/order_fetch.h"

namespace velmora {

const char* const kReportHeaders[kReportColumns] = {
    "下单时间", "确认收货时间", "商品",     "订单编号", "状态",
    "付款金额", "佣金比率",     "预估收入", "推广位",
};

ReportCheck CheckReportQuery(Env& env, const std::string& start_date, const std::string& end_date) {
  if (App().session_state != 1) {
    return {false, "淘宝联盟授权未登录", "您还未登录联盟授权，请点击软件左下角登录授权！"};
  }
  if (DaysBetween(start_date, TodayText(env, 0)) > 90) {
    return {false, "日期不正确", "只能查询最近90天内的订单，请重新输入日期！"};
  }
  if (DaysBetween(start_date, end_date) > 7) {
    return {false, "日期不正确", "最长查询天数是7天，请重新输入日期！"};
  }
  return {};
}

ApiResult QueryReportOrders(const std::string& start_date, const std::string& end_date,
                            std::vector<OrderRecord>& orders) {
  orders.clear();
  App().log->WriteOutput("准备获取订单API");
  ApiResult first = FetchOrderRange(start_date, end_date, 1, "create_time", orders);
  if (first.code == 5) {
    orders.clear();
    return first;
  }
  std::vector<OrderRecord> second;
  ApiResult result = FetchOrderRange(start_date, end_date, 2, "create_time", second);
  orders.insert(orders.end(), std::make_move_iterator(second.begin()),
                std::make_move_iterator(second.end()));
  SortReportOrders(orders);
  return result;
}

void SortReportOrders(std::vector<OrderRecord>& orders) {
  if (orders.size() >= kReportSortLimit) return;
  // The time texts share one fixed form, so text order is time order.
  std::stable_sort(orders.begin(), orders.end(), [](const OrderRecord& a, const OrderRecord& b) {
    return a.create_time > b.create_time;
  });
}

std::vector<std::string> ReportRow(const OrderRecord& order) {
  std::vector<std::string> row;
  row.reserve(kReportColumns);
  row.push_back(fmt::sprintf(" %s", order.create_time));
  row.push_back(order.settle_time.empty() ? std::string(" -") : order.settle_time);
  row.push_back(order.title);
  row.push_back(fmt::sprintf("  %s", order.order_no));
  row.push_back(PayStatusLabel(order.pay_status));
  row.push_back(fmt::sprintf("%.2f元", static_cast<double>(order.pay_fee)));
  row.push_back(fmt::sprintf("%.2f %%", static_cast<double>(order.comm_rate)));
  row.push_back(fmt::sprintf("%.2f元", static_cast<double>(order.commission)));
  if (!order.adzone_name.empty()) {
    row.push_back(fmt::sprintf("%s,%s", order.site_name, order.adzone_name));
  } else {
    row.push_back(fmt::sprintf("%s_%s", order.site_id, order.adzone_id));
  }
  return row;
}

ReportList BuildReportList(const std::vector<OrderRecord>& orders, const std::string& keyword,
                           const std::string& pid, ReportFilter filter) {
  ReportList list;
  for (const OrderRecord& order : orders) {
    if (!keyword.empty() && order.order_no.find(keyword) == std::string::npos &&
        order.title.find(keyword) == std::string::npos) {
      continue;
    }
    if (!pid.empty() && (pid.find(order.site_id) == std::string::npos ||
                         pid.find(order.adzone_id) == std::string::npos)) {
      continue;
    }
    bool show = filter == ReportFilter::kAll;
    ++list.all_count;
    int status = order.pay_status;
    if (status == 3 || status == 12 || status == 14) {
      ++list.valid_count;
      list.valid_sum += order.commission;
      show = show || filter == ReportFilter::kValid;
    }
    if (status == 13) {
      ++list.invalid_count;
      show = show || filter == ReportFilter::kInvalid;
    }
    if (status == 3) {
      ++list.settled_count;
      list.settled_sum += order.commission;
      show = show || filter == ReportFilter::kSettled;
    }
    if (show) list.rows.push_back(ReportRow(order));
  }
  return list;
}

std::string ReportList::AllText() const { return fmt::sprintf("%d 笔", all_count); }
std::string ReportList::InvalidText() const { return fmt::sprintf("%d 笔", invalid_count); }
std::string ReportList::ValidText() const {
  return fmt::sprintf("%d笔  %.2f元", valid_count, static_cast<double>(valid_sum));
}
std::string ReportList::SettledText() const {
  return fmt::sprintf("%d笔  %.2f元", settled_count, static_cast<double>(settled_sum));
}

}  // namespace velmora
