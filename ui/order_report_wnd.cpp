/*
 * Runs the report window. StartQuery checks the date range and starts RunQuery on a thread through
 * env_; RunQuery fetches the orders, hands them to the window thread with RunAndWait, then sends
 * kShowOrdersMessage so that HandleCustomMessage refreshes the list. RefreshReportList matches the
 * keyword and PID once per new data or changed text, tallying the chart's days in the same pass,
 * and each counter click only narrows that match into selection_, which the model shows and
 * ExportList writes. query_running_ and query_done_ allow one query at a time and pace them; the
 * destructor stops the hand-over and sets query_done_ before it joins.
 */
#include "ui/order_report_wnd.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QTableView>
#include <algorithm>

#include <fmt/format.h>

#include "app/app_context.h"
#include "common/time_text.h"
#include "sync/report_export.h"
#include "ui/order_report_model.h"

namespace velmora {

namespace {

constexpr const char* kQueryButton = "btn_select_orders";
constexpr const char* kKeywordEdit = "edit_select_order_keywords";
constexpr const char* kPidEdit = "edit_select_order_pid";
constexpr const char* kStartEdit = "edit_select_order_start_date";
constexpr const char* kEndEdit = "edit_select_order_end_date";
// The pause after a query before "查看" takes the next one.
constexpr uint32_t kQueryPauseMs = 3000;

}  // namespace

// RunQuery waits on query_done_ for its pause, and the destructor sets it to cut that pause short.
COrderReportWnd::COrderReportWnd(Env& env, Prompter& prompter)
    : env_(env), prompter_(prompter), query_done_(env.NewEvent(true, false)) {
  report_orders_.reserve(100000);
}

COrderReportWnd::~COrderReportWnd() {
  // A query thread waiting on the window must not hold up its end.
  hand_over().Stop();
  // Setting the event ends the query thread's pause at once, so the join below does not sit out
  // the remaining seconds.
  query_done_->Set();
  if (query_thread_.joinable()) env_.JoinThread(query_thread_);
}

void COrderReportWnd::InitWindow() {
  SetIcon(kProgramIcon);
  list_ = FindControl<QTableView>("list_order");
  // The model is given the list as its parent, so it is deleted together with the list.
  model_ = new OrderReportModel(list_);
  list_->setModel(model_);
  list_->setWordWrap(false);
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(24);
  QHeaderView* header = list_->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Times, order numbers and amounts are read whole, whatever the font; long
  // titles show whole in their tool tip, and the list scrolls sideways to the
  // PID column.
  QFontMetrics metrics(list_->font());
  // Each fitted width is the sample's width in the list's own font, plus a fixed margin, so these
  // columns follow the font size.
  auto fit = [&](const char* sample) { return metrics.horizontalAdvance(ToQt(sample)) + 14; };
  // Indexes 2 and 8 are the model's title and PID columns, which get fixed widths; every other
  // column fits its sample text.
  const int widths[kReportColumns] = {fit(" 2026-05-20 13:59:59"),
                                      fit(" 2026-05-20 13:59:59"),
                                      120,
                                      fit("  0000000000000000000"),
                                      fit("订单结算"),
                                      fit("99999.99元"),
                                      fit("99.99 %"),
                                      fit("9999.99元"),
                                      150};
  for (int column = 0; column < kReportColumns; ++column) {
    header->resizeSection(column, widths[column]);
  }

  QWidget* chart_area = FindControl("chart_area");
  chart_ = new CommissionChart(chart_area);
  chart_->setObjectName("chart_commission");
  // Adding the chart to chart_area's layout makes it a child of that area, so it is deleted with
  // the area.
  chart_area->layout()->addWidget(chart_);

  std::string today = TodayText(env_);
  SetText(kStartEdit, today);
  SetText(kEndEdit, today);
  UpdateChart();
}

void COrderReportWnd::Notify(const Notification& msg) {
  if (msg.type == "click") {
    const std::string& name = msg.sender_name;
    if (name == kQueryButton) {
      StartQuery();
      return;
    }
    if (name == "btn_export_orders") {
      ExportList();
      return;
    }
    if (name == "closebtn") {
      ShowWindow(false);
      return;
    }
    const std::string counter = "btn_select_order_result";
    // Accepts only btn_select_order_result followed by one digit from 1 to 4. For example,
    // "btn_select_order_result3" casts 3 to ReportFilter and narrows the current match again
    // without matching anew.
    if (name.size() == counter.size() + 1 && name.rfind(counter, 0) == 0 && name.back() >= '1' &&
        name.back() <= '4') {
      report_filter_ = static_cast<ReportFilter>(name.back() - '0');
      RefreshReportList();
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

int64_t COrderReportWnd::HandleCustomMessage(int message, int64_t wparam, int64_t lparam,
                                             bool& handled) {
  if (message == kShowOrdersMessage) {
    // A wparam outside 1..4 keeps the current filter and only refreshes; RunQuery sends 1.
    if (wparam >= 1 && wparam <= 4) report_filter_ = static_cast<ReportFilter>(wparam);
    RefreshReportList();
    handled = true;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

void COrderReportWnd::StartQuery() {
  // A click while a query runs, or during its pause afterwards, does nothing.
  if (query_running_) return;
  std::string start = Text(kStartEdit);
  std::string end = Text(kEndEdit);
  ReportCheck check = CheckReportQuery(env_, start, end);
  if (!check.ok) {
    prompter_.Information(check.title, check.text);
    return;
  }
  // The previous query has ended (it cleared query_running_ last).
  if (query_thread_.joinable()) env_.JoinThread(query_thread_);
  query_running_ = true;
  // Reset before the thread starts, so the pause in RunQuery lasts its full length unless the
  // window is being destroyed.
  query_done_->Reset();
  // start and end are copied into the thread, so later edits to the date fields do not change this
  // query.
  query_thread_ = env_.StartThread([this, start, end] { RunQuery(start, end); });
}

void COrderReportWnd::RunQuery(std::string start_date, std::string end_date) {
  SetEnabled(kQueryButton, false);
  SetText(kQueryButton, "查询中..");
  // The list keeps showing the previous orders until the new ones are in.
  std::vector<OrderRecord> orders;
  // orders is local to this thread; the window's list is touched only through the hand-over below.
  ApiResult result = QueryReportOrders(start_date, end_date, orders);
  // A rejected session shows only the warning: the previous orders and list stay as they were.
  if (result.code == kFetchSessionRejected) {
    prompter_.Warning("授权无效", "联盟授权无效，请重新登录联盟授权");
  } else {
    if (result.code != kFetchOk) {
      // What did arrive is still listed, but the user must know it is not all.
      prompter_.Warning("订单获取失败",
                        "部分订单未能从订单接口获取，列表和统计可能不完整：" + result.message);
    }
    App().log->WriteOutput("准备显示订单至列表");
    // The move runs on the window thread while this thread waits, so report_orders_ is changed
    // only on that thread. If Stop dropped the call, the old orders stay.
    hand_over().RunAndWait([&] {
      report_orders_ = std::move(orders);
      orders_start_ = start_date;
      orders_end_ = end_date;
      // Forces the next refresh to rebuild the day tally and match again, even when the keyword
      // and PID are unchanged.
      matched_stale_ = true;
    });
    // The window thread handles this in HandleCustomMessage, which sets filter 1 and refreshes the
    // list.
    SendMessage(kShowOrdersMessage, 1);
    App().log->WriteOutput("订单列表显示完毕");
  }
  // Waits kQueryPauseMs (3000 ms) unless the destructor sets the event first; the button stays
  // disabled the whole time.
  query_done_->Wait(kQueryPauseMs);
  SetEnabled(kQueryButton, true);
  SetText(kQueryButton, "查看");
  query_running_ = false;
}

// Takes the orders directly on the window thread; their range is the dates now in the fields, and
// the filter goes back to all.
void COrderReportWnd::ShowOrders(std::vector<OrderRecord> orders) {
  report_orders_ = std::move(orders);
  orders_start_ = Text(kStartEdit);
  orders_end_ = Text(kEndEdit);
  matched_stale_ = true;
  report_filter_ = ReportFilter::kAll;
  RefreshReportList();
}

void COrderReportWnd::RefreshReportList() {
  std::string keyword = Text(kKeywordEdit);
  std::string pid = Text(kPidEdit);
  // Matching runs again only for new orders or a changed keyword or PID text; a filter change
  // alone skips to the narrowing below.
  if (matched_stale_ || keyword != matched_keyword_ || pid != matched_pid_) {
    // One pass over the orders matches the texts, counts and tallies the
    // chart's days; a counter click then only narrows what it found.
    if (matched_stale_ || !day_tally_) {
      // New orders need a tally built over them and their dates; otherwise the existing tally is
      // emptied and refilled by the match.
      day_tally_.emplace(report_orders_, orders_start_, orders_end_);
    } else {
      day_tally_->Clear();
    }
    // Matching with ReportFilter::kAll keeps in matched_ every order the texts allow, so any
    // counter can narrow it later.
    matched_ = SelectReportOrders(report_orders_, keyword, pid, ReportFilter::kAll, &*day_tally_);
    matched_keyword_ = std::move(keyword);
    matched_pid_ = std::move(pid);
    matched_stale_ = false;
    chart_days_ = day_tally_->Days();
    UpdateChart();
  }
  // Every refresh narrows again from matched_, and the four counters show the texts that
  // selection_ gives.
  selection_ = NarrowReportSelection(report_orders_, matched_, report_filter_);
  // The model gets a copy of selection_.shown but borrows report_orders_ itself.
  model_->Show(report_orders_, selection_.shown);
  SetText("btn_select_order_result1", selection_.AllText());
  SetText("btn_select_order_result2", selection_.ValidText());
  SetText("btn_select_order_result3", selection_.InvalidText());
  SetText("btn_select_order_result4", selection_.SettledText());
}

void COrderReportWnd::UpdateChart() {
  if (chart_) chart_->SetDays(chart_days_);
}

void COrderReportWnd::ExportList() {
  std::string path;
  // When choose_export_path is set, it replaces the dialog entirely, and an empty result cancels
  // the export.
  if (choose_export_path) {
    path = choose_export_path();
  } else {
    QString selected;
    // The suggested name uses the queried dates, or the dates in the fields when nothing has been
    // queried yet.
    QString name = QDir::home().filePath(ToQt(
        fmt::format("订单报表_{}_{}.xlsx", orders_start_.empty() ? Text(kStartEdit) : orders_start_,
                    orders_end_.empty() ? Text(kEndEdit) : orders_end_)));
    path = FromQt(QFileDialog::getSaveFileName(GetWidget(), ToQt("导出订单"), name,
                                               ToQt("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"),
                                               &selected));
    // A name of unknown type gets .csv only when the CSV filter was chosen. For example, "orders"
    // with the CSV filter becomes "orders.csv".
    if (!path.empty() && !ReportFileTypeOf(path) && selected.contains("csv")) path += ".csv";
  }
  if (path.empty()) return;
  // Any path whose type is still unknown gets .xlsx, so ReportFileTypeOf below has a value. For
  // example, "orders" becomes "orders.xlsx".
  if (!ReportFileTypeOf(path)) path += ".xlsx";
  std::string error;
  // The file gets report_orders_ together with selection_, and both messages count
  // selection_.shown, the rows the list shows.
  if (!WriteReportFile(path, *ReportFileTypeOf(path), report_orders_, selection_, error)) {
    App().log->WriteOutput("订单导出失败: " + error);
    prompter_.Warning("导出失败", "订单未能保存到 " + path + "\r\n" + error);
    return;
  }
  App().log->WriteOutput(fmt::format("订单已导出 {} 笔: {}", selection_.shown.size(), path));
  prompter_.Information("导出完成",
                        fmt::format("已导出 {} 笔订单到\r\n{}", selection_.shown.size(), path));
}

}  // namespace velmora
