// Reads a saved order report (.xlsx or .csv) back with a real reader
// (tests/support/read_report_file.py: openpyxl, Python's csv module), as the
// tests of the export see it. Blocks while the reader runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct ReportFileCell {
  char kind = 0;  // 's' text, 'n' number, 0 empty
  std::string text;
  double number = 0;
};
using ReportFileRows = std::vector<std::vector<ReportFileCell>>;

// nullopt (and the reader's complaint as a gtest failure) when the reader
// could not read the file.
std::optional<ReportFileRows> ReadReportFile(const std::string& path);

}  // namespace velmora
