// Refreshing the report window's list of 100000 orders under each counter
// and under a keyword, side by side with
//   - the same filtering over the plain vector, without widgets
//     (SelectReportOrders, the window's own filter), and
//   - filling a QTableWidget item by item with the same rows' texts.
// The window's refresh (model reset, counter texts, the chart when keyword or
// PID changed, and the event loop's turn that lays out the table) should stay
// within 2x of the plain filtering. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include "app/prompter.h"
#include "order_lines.h"
#include "platform/env.h"
#include "sync/order_report.h"
#include "ui/order_report_wnd.h"

namespace velmora {
namespace {

constexpr int kOrders = 100000;

// Two keywords of similar reach, taken in turn so that every refresh redoes
// the keyword filter (and the window its chart).
const char* const kKeywords[] = {"数据线", "充电器"};

const std::vector<OrderRecord>& Orders() {
  static const std::vector<OrderRecord> orders = [] {
    std::mt19937_64 random(7);
    std::vector<OrderRecord> lines;
    lines.reserve(kOrders);
    const int32_t states[] = {12, 12, 14, 3, 3, 13};
    for (int64_t i = 0; i < kOrders; ++i) {
      OrderRecord line = bench::MakeLine(i, static_cast<int>(i % 7), random);
      line.pay_status = states[i % 6];
      lines.push_back(std::move(line));
    }
    return lines;
  }();
  return orders;
}

class QuietPrompter : public Prompter {
 public:
  void Warning(const std::string&, const std::string&) override {}
  void Information(const std::string&, const std::string&) override {}
  bool Question(const std::string&, const std::string&) override { return false; }
};

QApplication& BenchApplication() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Range argument: the counter (1..4), or 0 for the keyword under counter 1.
ReportFilter FilterOf(int64_t arg) {
  return arg == 0 ? ReportFilter::kAll : static_cast<ReportFilter>(arg);
}

void Label(benchmark::State& state, size_t rows) {
  static const char* const kNames[] = {"keyword", "all", "valid", "invalid", "settled"};
  state.SetLabel(kNames[state.range(0)]);
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_PlainFilter(benchmark::State& state) {
  const std::vector<OrderRecord>& orders = Orders();
  ReportFilter filter = FilterOf(state.range(0));
  size_t rows = 0;
  int turn = 0;
  for (auto _ : state) {
    std::string keyword = state.range(0) == 0 ? kKeywords[turn++ % 2] : "";
    ReportSelection selection = SelectReportOrders(orders, keyword, "", filter);
    rows = selection.shown.size();
    benchmark::DoNotOptimize(selection);
  }
  Label(state, rows);
}
BENCHMARK(BM_PlainFilter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_WindowRefresh(benchmark::State& state) {
  BenchApplication();
  QuietPrompter prompter;
  COrderReportWnd window(DefaultEnv(), prompter);
  window.Create(nullptr, "订单报表查询");
  window.ShowWindow(true);
  window.SetText("edit_select_order_start_date", "2024-01-01");
  window.SetText("edit_select_order_end_date", "2024-01-07");
  window.ShowOrders(Orders());
  QApplication::processEvents();
  auto* keyword_edit = window.FindControl<QLineEdit>("edit_select_order_keywords");
  int64_t filter = state.range(0) == 0 ? 1 : state.range(0);
  int turn = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) keyword_edit->setText(QString::fromUtf8(kKeywords[turn++ % 2]));
    window.SendMessage(COrderReportWnd::kShowOrdersMessage, filter);
    QApplication::processEvents();
  }
  Label(state, window.selection().shown.size());
}
BENCHMARK(BM_WindowRefresh)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_TableWidgetItems(benchmark::State& state) {
  BenchApplication();
  const std::vector<OrderRecord>& orders = Orders();
  QTableWidget table(0, kReportColumns);
  table.resize(836, 300);
  table.show();
  ReportFilter filter = FilterOf(state.range(0));
  int turn = 0;
  size_t rows = 0;
  for (auto _ : state) {
    std::string keyword = state.range(0) == 0 ? kKeywords[turn++ % 2] : "";
    ReportSelection selection = SelectReportOrders(orders, keyword, "", filter);
    table.setRowCount(0);
    for (uint32_t index : selection.shown) {
      int row = table.rowCount();
      table.insertRow(row);
      for (int column = 0; column < kReportColumns; ++column) {
        table.setItem(
            row, column,
            new QTableWidgetItem(QString::fromStdString(ReportCellText(orders[index], column))));
      }
    }
    QApplication::processEvents();
    rows = selection.shown.size();
  }
  Label(state, rows);
}
BENCHMARK(BM_TableWidgetItems)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
