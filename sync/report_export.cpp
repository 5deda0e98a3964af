/*
 * Saves the shown orders and the four counters as .csv or .xlsx. Each index in selection.shown
 * becomes one row through OrderCells, and TotalLines turns the counters into caption, count and
 * optional sum. Both writers target "<path>.part", and WriteReportFile renames it over the path
 * only after a full write. The .xlsx writer calls the spreadsheet library through the function
 * table Xlsx returns, or fails with its reason when that table is null.
 */
#include "sync/report_export.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "common/text.h"
#include "sync/xlsx_library.h"

namespace velmora {

// The order here must match the cells OrderCells returns and the widths in WriteXlsx.
const char* const kReportExportHeaders[kReportExportColumns] = {
    "下单时间", "确认收货时间", "商品",     "商品ID", "订单编号", "状态",
    "付款金额", "佣金比率(%)",  "预估收入", "推广位", "媒体ID",   "推广位ID",
};

namespace {

// A cell is a text or a number with two decimals.
struct Cell {
  bool is_number = false;
  std::string text;
  double number = 0;
};

Cell Text(std::string text) { return {false, std::move(text), 0}; }
// Amounts arrive as single-precision values of two-decimal texts; rounding
// to the cent gives back the value the order API sent (12.3, not
// 12.300000190734863).
Cell Amount(double value) { return {true, {}, std::round(value * 100) / 100}; }

// With no ad zone name the place is the two ids, e.g. site "12" and zone "34" give "12_34";
// otherwise "site name,zone name".
std::array<Cell, kReportExportColumns> OrderCells(const OrderRecord& order) {
  std::string place = order.adzone_name.empty() ? order.site_id + "_" + order.adzone_id
                                                : order.site_name + "," + order.adzone_name;
  return {Text(order.create_time), Text(order.settle_time), Text(order.title),
          Text(order.item_id),     Text(order.order_no),    Text(PayStatusLabel(order.pay_status)),
          Amount(order.pay_fee),   Amount(order.comm_rate), Amount(order.commission),
          Text(std::move(place)),  Text(order.site_id),     Text(order.adzone_id)};
}

struct TotalLine {
  const char* caption;
  int count;
  // Empty for the total and invalid counters, which have no amount.
  std::optional<double> sum;
};

// Sums are held in cents, so 12345 becomes 123.45.
std::array<TotalLine, 4> TotalLines(const ReportCounters& counters) {
  return {TotalLine{"总订单数", counters.all_count, std::nullopt},
          TotalLine{"有效订单", counters.valid_count, counters.valid_cents / 100.0},
          TotalLine{"失效订单", counters.invalid_count, std::nullopt},
          TotalLine{"已确认收货", counters.settled_count, counters.settled_cents / 100.0}};
}

// Every text is quoted and each quote doubled: a"b becomes "a""b".
std::string CsvText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Always two decimals: 12.3 becomes "12.30".
std::string CsvNumber(double value) { return fmt::format("{:.2f}", value); }

bool WriteCsv(const std::string& path, const std::vector<OrderRecord>& orders,
              const ReportSelection& selection, std::string& error) {
  // Binary mode keeps "\r\n" as written, and trunc empties a leftover .part file.
  std::ofstream csv(path, std::ios::binary | std::ios::trunc);
  if (!csv) {
    error = fmt::format("cannot create {}: {}", path, std::strerror(errno));
    return false;
  }
  csv << "\xEF\xBB\xBF";
  for (int column = 0; column < kReportExportColumns; ++column) {
    csv << (column ? "," : "") << CsvText(kReportExportHeaders[column]);
  }
  csv << "\r\n";
  std::string line;
  // Each index must be within orders; it is not checked.
  for (uint32_t index : selection.shown) {
    line.clear();
    int column = 0;
    for (const Cell& cell : OrderCells(orders[index])) {
      if (column++) line += ',';
      line += cell.is_number ? CsvNumber(cell.number) : CsvText(cell.text);
    }
    csv << line << "\r\n";
  }
  csv << "\r\n";
  for (const TotalLine& total : TotalLines(selection)) {
    csv << CsvText(total.caption) << ',' << total.count;
    if (total.sum) csv << ',' << CsvNumber(*total.sum);
    csv << "\r\n";
  }
  // Closing flushes, so the check after it also catches failed writes.
  csv.close();
  if (!csv) {
    error = fmt::format("cannot write {}: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

bool WriteXlsx(const std::string& path, const std::vector<OrderRecord>& orders,
               const ReportSelection& selection, std::string& error) {
  std::string why;
  const XlsxLibrary* x = Xlsx(&why);
  if (x == nullptr) {
    error = fmt::format("cannot write {}: {}", path, why);
    return false;
  }
  // The library reports a file it cannot create on standard error; finding
  // out first keeps the reason in `error` alone.
  FILE* probe = std::fopen(path.c_str(), "wb");
  if (probe == nullptr) {
    error = fmt::format("cannot create {}: {}", path, std::strerror(errno));
    return false;
  }
  // The probe leaves an empty file, which the library then writes over.
  std::fclose(probe);
  // Rows go out as they are written, so 100000 orders need little memory.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = x->workbook_new_opt(path.c_str(), &options);
  if (workbook == nullptr) {
    error = fmt::format("cannot create the workbook {}", path);
    return false;
  }
  lxw_worksheet* sheet = x->workbook_add_worksheet(workbook, "订单报表");
  lxw_format* header = x->workbook_add_format(workbook);
  x->format_set_bold(header);
  // "@" keeps a cell text when someone edits it in the spreadsheet.
  lxw_format* text = x->workbook_add_format(workbook);
  x->format_set_num_format(text, "@");
  lxw_format* number = x->workbook_add_format(workbook);
  x->format_set_num_format(number, "0.00");

  // Column widths in character units, in header order.
  const double widths[kReportExportColumns] = {20, 20, 40, 14, 22, 10, 11, 12, 11, 24, 12, 14};
  for (int column = 0; column < kReportExportColumns; ++column) {
    x->worksheet_set_column(sheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                            widths[column], nullptr);
  }

  lxw_error failed = LXW_NO_ERROR;
  // Only the first error is kept, so the message names the earliest failure.
  auto note = [&failed](lxw_error result) {
    if (failed == LXW_NO_ERROR) failed = result;
  };
  auto put = [&](lxw_row_t row, int column, const Cell& cell) {
    lxw_col_t col = static_cast<lxw_col_t>(column);
    if (cell.is_number) {
      note(x->worksheet_write_number(sheet, row, col, cell.number, number));
    } else if (!cell.text.empty()) {
      note(x->worksheet_write_string(sheet, row, col, cell.text.c_str(), text));
    }
  };

  for (int column = 0; column < kReportExportColumns; ++column) {
    note(x->worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column),
                                   kReportExportHeaders[column], header));
  }
  // Row 0 holds the headers; orders start at row 1.
  lxw_row_t row = 1;
  for (uint32_t index : selection.shown) {
    int column = 0;
    for (const Cell& cell : OrderCells(orders[index])) put(row, column++, cell);
    ++row;
  }
  ++row;  // an empty line between the orders and the counters
  for (const TotalLine& total : TotalLines(selection)) {
    note(x->worksheet_write_string(sheet, row, 0, total.caption, header));
    // The count is a plain number with the default format.
    note(x->worksheet_write_number(sheet, row, 1, total.count, nullptr));
    if (total.sum) put(row, 2, Amount(*total.sum));
    ++row;
  }

  // Closed even after a failed write so the workbook is released; its own error counts only when
  // nothing failed before.
  lxw_error closed = x->workbook_close(workbook);
  if (failed == LXW_NO_ERROR) failed = closed;
  if (failed != LXW_NO_ERROR) {
    error = fmt::format("cannot write {}: {}", path, x->lxw_strerror(failed));
    return false;
  }
  return true;
}

}  // namespace

std::optional<ReportFileType> ReportFileTypeOf(const std::string& path) {
  std::string lower = ToLowerWide(path);
  if (lower.ends_with(".xlsx")) return ReportFileType::kXlsx;
  if (lower.ends_with(".csv")) return ReportFileType::kCsv;
  return std::nullopt;
}

bool WriteReportFile(const std::string& path, ReportFileType type,
                     const std::vector<OrderRecord>& orders, const ReportSelection& selection,
                     std::string& error) {
  std::string partial = path + ".part";
  bool written = type == ReportFileType::kXlsx ? WriteXlsx(partial, orders, selection, error)
                                               : WriteCsv(partial, orders, selection, error);
  if (written && std::rename(partial.c_str(), path.c_str()) != 0) {
    error = fmt::format("cannot replace {}: {}", path, std::strerror(errno));
    written = false;
  }
  // Runs on a failed write and on a failed rename alike, so no .part file is left behind.
  if (!written) std::remove(partial.c_str());
  return written;
}

}  // namespace velmora
