// COrderReportWnd: the order report window. The user picks a date range (at
// most 7 days, starting within the last 90), "查看" fetches its orders of both
// count types from the order API on a query thread, and the window lists them
// under four counters that double as filters, with a keyword and a PID
// filter. A chart shows the estimated commission per day of the range (valid
// orders, the settled part marked), following the keyword and PID filters;
// "导出" saves what the list shows as .xlsx or .csv. The window never reads
// or writes the local order table.
//
// The main window creates it hidden (Create, then CenterWindow) and shows it;
// "closebtn" only hides it. The query, filters and export are the UI-free
// functions of sync/order_report.h and sync/report_export.h; this class only
// shows their results.
//
// Threads: everything runs on the window thread except the query thread,
// which reaches the window through the adapter's calls (button text and
// state, SendMessage). The destructor stops the hand-over and joins it.
#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/prompter.h"
#include "orders/order_record.h"
#include "platform/env.h"
#include "sync/order_report.h"
#include "ui/commission_chart.h"
#include "ui/window_impl_base.h"

class QTableView;

namespace velmora {

class OrderReportModel;

class COrderReportWnd : public WindowImplBase {
 public:
  // Sets report_filter to wparam and refreshes the list.
  static constexpr int kShowOrdersMessage = 0x1A00;

  // The boxes go through prompter; both must outlive the window.
  COrderReportWnd(Env& env, Prompter& prompter);
  ~COrderReportWnd() override;

  std::string GetWindowClassName() const override { return "Velmora"; }
  std::string GetSkinFile() const override { return "order_report_wnd.ui"; }
  void InitWindow() override;
  void Notify(const Notification& msg) override;
  int64_t HandleCustomMessage(int message, int64_t wparam, int64_t lparam, bool& handled) override;

  // Rebuilds the list, the counters and the chart from report_orders and the
  // filter fields. Window thread.
  void RefreshReportList();

  // Where "导出" saves: by default a save dialog; an empty answer cancels.
  // Tests answer it themselves.
  std::function<std::string()> choose_export_path;

  // What the window shows, for tests and the benchmark. Window thread.
  const std::vector<OrderRecord>& report_orders() const { return report_orders_; }
  ReportFilter report_filter() const { return report_filter_; }
  const ReportSelection& selection() const { return selection_; }
  const std::vector<ReportDay>& chart_days() const { return chart_days_; }
  OrderReportModel& model() { return *model_; }
  QTableView* list() const { return list_; }
  // Puts orders into report_orders as a finished query would (the range is
  // the one in the date fields) and refreshes; for the benchmark.
  void ShowOrders(std::vector<OrderRecord> orders);
  // True from "查看" until the query thread has re-enabled the button.
  bool QueryRunning() const { return query_running_; }

 private:
  void StartQuery();
  void RunQuery(std::string start_date, std::string end_date);
  void ExportList();
  // Draws chart_days.
  void UpdateChart();

  Env& env_;
  Prompter& prompter_;
  std::vector<OrderRecord> report_orders_;
  ReportFilter report_filter_ = ReportFilter::kAll;
  // The range of the orders in report_orders (the chart's days).
  std::string orders_start_;
  std::string orders_end_;
  ReportSelection selection_;
  std::vector<ReportDay> chart_days_;
  // The orders that pass the keyword and PID filters (under kAll) and what
  // they were matched with, so a counter click does not match them again.
  // Stale when report_orders changed.
  ReportSelection matched_;
  std::string matched_keyword_;
  std::string matched_pid_;
  bool matched_stale_ = true;
  std::optional<ReportDayTally> day_tally_;  // over report_orders

  OrderReportModel* model_ = nullptr;
  QTableView* list_ = nullptr;
  QPointer<CommissionChart> chart_;
  std::thread query_thread_;
  // Set when the window goes, so the query thread's pause ends at once.
  std::unique_ptr<Event> query_done_;
  std::atomic<bool> query_running_{false};
};

}  // namespace velmora
