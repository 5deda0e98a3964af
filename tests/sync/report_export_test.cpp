// The saved report, read back with a spreadsheet reader and a CSV reader:
// every listed order, long numbers as text to the last digit, amounts as
// numbers, and totals equal to the counters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/order_lines.h"
#include "support/report_reader.h"
#include "support/temp_dir.h"
#include "sync/report_export.h"

namespace velmora {
namespace {

// Four lines with statuses 12, 3, 13 and 14. Only the second has an adzone name, so only its place
// is written as site name and adzone name; the others join site id and adzone id with an
// underscore.
std::vector<OrderRecord> Sample() {
  auto line = [](std::string order_no, std::string item_id, std::string title, int status,
                 OrderAmounts amounts, OrderPlace place) {
    return OrderLine(std::move(order_no), std::move(item_id), std::move(title),
                     "2024-03-07 10:00:00", status, amounts, std::move(place));
  };
  // The first title holds double quotes and a comma, which the CSV test below expects to find
  // doubled and quoted.
  std::vector<OrderRecord> lines = {
      // Order numbers past what a double holds exactly.
      line("1987654321098765432", "600123456789", "苹果\"快充\"数据线, 2米", 12,
           {19.9f, 20.5f, 3.27f, 1}, {"1234567890123", "站点", "98765432109876", "", ""}),
      line("2987654321098765431", "600123456790", "保温杯", 3, {128.0f, 8.0f, 10.24f, 2},
           {"45", "站点", "678", "首页推广位", ""}),
      line("3987654321098765433", "7", "失效的订单", 13, {5.5f, 1.0f, 0.05f, 1},
           {"45", "站点", "678", "", ""}),
      line("4987654321098765434", "600123456791", "雨伞", 14, {33.3f, 12.34f, 4.11f, 1},
           {"45", "站点", "679", "", ""}),
  };
  lines[1].settle_time = "2024-03-20 08:00:00";
  return lines;
}

// Expected contents of one report row. texts holds "" in columns 6 to 8 and wherever a text cell
// may be left empty.
struct Expected {
  std::vector<std::string> texts;  // per column; empty for number columns
  std::vector<double> numbers;     // pay_fee, comm_rate, commission
};

// Columns 6, 7 and 8 are numbers.
constexpr int kFirstNumberColumn = 6;

// Amounts are rounded to cents as doubles, so the float 3.27f becomes round(327.0...) / 100 =
// 3.27, which is the value a cell written as 3.27 reads back as.
Expected RowOf(const OrderRecord& o, const std::string& place) {
  return {{o.create_time, o.settle_time, o.title, o.item_id, o.order_no,
           PayStatusLabel(o.pay_status), "", "", "", place, o.site_id, o.adzone_id},
          {std::round(o.pay_fee * 100.0) / 100, std::round(o.comm_rate * 100.0) / 100,
           std::round(o.commission * 100.0) / 100}};
}

void CheckReadBack(const ReportFileRows& rows, const std::vector<OrderRecord>& orders,
                   const ReportSelection& selection) {
  // One header row, one row per shown order, one separator row, then four totals rows; three shown
  // orders give 1 + 3 + 1 + 4 = 9 rows.
  ASSERT_EQ(rows.size(), 1 + selection.shown.size() + 1 + 4);
  for (int column = 0; column < kReportExportColumns; ++column) {
    EXPECT_EQ(rows[0][column].text, kReportExportHeaders[column]);
  }
  for (size_t i = 0; i < selection.shown.size(); ++i) {
    const OrderRecord& order = orders[selection.shown[i]];
    std::string place = order.adzone_name.empty() ? order.site_id + "_" + order.adzone_id
                                                  : order.site_name + "," + order.adzone_name;
    Expected expected = RowOf(order, place);
    const std::vector<ReportFileCell>& row = rows[1 + i];
    ASSERT_EQ(row.size(), static_cast<size_t>(kReportExportColumns)) << i;
    for (int column = 0; column < kReportExportColumns; ++column) {
      const ReportFileCell& cell = row[column];
      // Columns 6, 7 and 8 map to numbers 0, 1 and 2. Every other column gives an index below 0 or
      // above 2 and is checked as text.
      int number = column - kFirstNumberColumn;
      if (number >= 0 && number < 3) {
        // The reader reports 'n' for a number cell, 's' for a text cell and 0 for an empty cell.
        EXPECT_EQ(cell.kind, 'n') << "row " << i << " column " << column;
        EXPECT_DOUBLE_EQ(cell.number, expected.numbers[number]) << column;
      } else if (expected.texts[column].empty()) {
        // An empty text: the spreadsheet leaves the cell empty, the CSV
        // holds "".
        EXPECT_TRUE(cell.kind == 0 || (cell.kind == 's' && cell.text.empty())) << column;
      } else {
        EXPECT_EQ(cell.kind, 's') << "row " << i << " column " << column;
        EXPECT_EQ(cell.text, expected.texts[column]);
      }
    }
  }
  // Index of the first totals row. The row before it is the separator, which must be empty or
  // start with an empty cell.
  size_t totals = 1 + selection.shown.size() + 1;
  EXPECT_TRUE(rows[totals - 1].empty() || rows[totals - 1][0].kind == 0);
  struct Total {
    const char* caption;
    int count;
    double sum;  // < 0: none
  };
  // A sum of -1 marks rows that hold only a count. The valid and settled rows also hold a sum
  // built from cents, so 1234 cents is expected as 12.34.
  const Total expected_totals[] = {
      {"总订单数", selection.all_count, -1},
      {"有效订单", selection.valid_count, selection.valid_cents / 100.0},
      {"失效订单", selection.invalid_count, -1},
      {"已确认收货", selection.settled_count, selection.settled_cents / 100.0},
  };
  for (int i = 0; i < 4; ++i) {
    const std::vector<ReportFileCell>& row = rows[totals + i];
    const Total& total = expected_totals[i];
    ASSERT_GE(row.size(), 2u);
    EXPECT_EQ(row[0].text, total.caption);
    EXPECT_EQ(row[1].kind, 'n');
    EXPECT_EQ(row[1].number, total.count);
    if (total.sum >= 0) {
      ASSERT_EQ(row.size(), 3u);
      EXPECT_EQ(row[2].kind, 'n');
      EXPECT_DOUBLE_EQ(row[2].number, total.sum);
    } else {
      EXPECT_EQ(row.size(), 2u);
    }
  }
}

// Each format is written four times to the same path: all orders, only valid ones, keyword
// "98765432" with the settled filter, and a keyword that matches nothing, which still leaves the
// header, separator and totals rows.
TEST(ReportExportTest, BothFormatsReadBackWithEveryRowAndTheCounters) {
  TempDir dir;
  std::vector<OrderRecord> orders = Sample();
  struct Case {
    std::string keyword;
    ReportFilter filter;
  };
  const Case cases[] = {{"", ReportFilter::kAll},
                        {"", ReportFilter::kValid},
                        {"98765432", ReportFilter::kSettled},
                        {"没有这个", ReportFilter::kAll}};
  for (const char* name : {"report.xlsx", "report.csv"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " keyword " + c.keyword);
      ReportSelection selection = SelectReportOrders(orders, c.keyword, "", c.filter);
      std::string path = dir.File(name);
      std::string error;
      ASSERT_TRUE(WriteReportFile(path, *ReportFileTypeOf(path), orders, selection, error))
          << error;
      std::optional<ReportFileRows> rows = ReadReportFile(path);
      ASSERT_TRUE(rows.has_value());
      CheckReadBack(*rows, orders, selection);
      // A completed write leaves no ".part" file beside the target.
      EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    }
  }
}

TEST(ReportExportTest, CsvStartsWithAByteOrderMarkAndEndsLinesWithCrLf) {
  TempDir dir;
  std::vector<OrderRecord> orders = Sample();
  std::string error;
  ASSERT_TRUE(WriteReportFile(dir.File("r.csv"), ReportFileType::kCsv, orders,
                              SelectReportOrders(orders, "", "", ReportFilter::kAll), error));
  std::string bytes = ReadFileBytes(dir.File("r.csv"));
  // rfind at position 0 tests for a prefix: the UTF-8 byte order mark followed by the quoted first
  // header.
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF\"下单时间\",", 0), 0u);
  // The first order's row in CSV: text quoted, amounts with two decimals, place as site id and
  // adzone id joined by "_", and a CRLF ending.
  EXPECT_NE(bytes.find(",\"1987654321098765432\",\"订单付款\",19.90,20.50,3.27,\"1234567890123_"
                       "98765432109876\",\"1234567890123\",\"98765432109876\"\r\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("\"苹果\"\"快充\"\"数据线, 2米\""), std::string::npos);
}

TEST(ReportExportTest, AFailedWriteLeavesTheOldFileAndSaysWhy) {
  TempDir dir;
  std::vector<OrderRecord> orders = Sample();
  ReportSelection all = SelectReportOrders(orders, "", "", ReportFilter::kAll);
  for (ReportFileType type : {ReportFileType::kXlsx, ReportFileType::kCsv}) {
    std::string error;
    // The type is passed explicitly, so the ".xlsx" name is also used for the CSV case. Both fail
    // on the missing folder, and the error names the path.
    EXPECT_FALSE(WriteReportFile(dir.File("missing/r.xlsx"), type, orders, all, error));
    EXPECT_NE(error.find("missing/r.xlsx"), std::string::npos) << error;
  }
  // A folder where the file should go: the write fails at the last step.
  std::filesystem::create_directory(dir.File("taken.csv"));
  // A file inside the folder shows that the folder's contents were not replaced.
  WriteFileBytes(dir.File("taken.csv/keep"), "old");
  std::string error;
  EXPECT_FALSE(WriteReportFile(dir.File("taken.csv"), ReportFileType::kCsv, orders, all, error));
  EXPECT_EQ(ReadFileBytes(dir.File("taken.csv/keep")), "old");
  // The partial file is removed after the final step fails.
  EXPECT_FALSE(std::filesystem::exists(dir.File("taken.csv.part")));
}

// The extension match ignores case; ".xls" and a name without a dot give no type.
TEST(ReportExportTest, FileTypeByExtension) {
  EXPECT_EQ(ReportFileTypeOf("/a/b/报表.XLSX"), ReportFileType::kXlsx);
  EXPECT_EQ(ReportFileTypeOf("r.csv"), ReportFileType::kCsv);
  EXPECT_EQ(ReportFileTypeOf("r.xls"), std::nullopt);
  EXPECT_EQ(ReportFileTypeOf("csv"), std::nullopt);
}

}  // namespace
}  // namespace velmora
