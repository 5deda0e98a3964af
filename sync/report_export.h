// The report saved as a file: the orders the list shows (the current keyword,
// PID and counter filter) and the four counters, as an .xlsx workbook or a
// .csv text. The report window's "导出" and `velmora-sync report --xlsx|--csv`
// both write through here.
//
// One line per order with the columns kReportExportHeaders. Order numbers,
// item ids, site and ad zone ids are texts (in .xlsx text cells, so a
// spreadsheet never turns an 18-digit order number into a rounded number);
// amounts and the rate are numbers with two decimals. One empty line, then a
// line per counter: its caption, its count and, for the valid and settled
// counters, its sum.
//
// CSV: UTF-8 with a byte-order mark (spreadsheet programs in China read it as
// UTF-8 only then), fields separated by ',', lines ended by "\r\n"; texts are
// quoted ("" for a quote inside), numbers are not.
//
// The file is written beside its final name and moved over it at the end,
// so a failure leaves an existing file as it was. Nothing here throws; a
// failure returns false with the reason in `error`. Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orders/order_record.h"
#include "sync/order_report.h"

namespace velmora {

inline constexpr int kReportExportColumns = 12;
extern const char* const kReportExportHeaders[kReportExportColumns];

enum class ReportFileType { kXlsx, kCsv };

// The type a file name asks for by its extension (any case); nullopt for
// other names.
std::optional<ReportFileType> ReportFileTypeOf(const std::string& path);

bool WriteReportFile(const std::string& path, ReportFileType type,
                     const std::vector<OrderRecord>& orders, const ReportSelection& selection,
                     std::string& error);

}  // namespace velmora
