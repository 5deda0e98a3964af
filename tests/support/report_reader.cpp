/*
 * Runs the Python reader script on a report file and turns the JSON it prints, an array of rows
 * each made of [kind, value] string pairs, into ReportFileRows. A non-zero exit or output that is
 * not a JSON array becomes a gtest failure and nullopt.
 */
#include "support/report_reader.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/child_process.h"

namespace velmora {

std::optional<ReportFileRows> ReadReportFile(const std::string& path) {
  ChildResult result = RunChild("/usr/bin/python3", {VELMORA_REPORT_READER, path});
  if (result.exit_status != 0) {
    ADD_FAILURE() << "cannot read " << path << " back: " << result.err;
    return std::nullopt;
  }
  rapidjson::Document json;
  json.Parse(result.out.c_str());
  if (json.HasParseError() || !json.IsArray()) {
    ADD_FAILURE() << "the reader printed no rows: " << result.out.substr(0, 200);
    return std::nullopt;
  }
  ReportFileRows rows;
  for (const auto& row : json.GetArray()) {
    std::vector<ReportFileCell>& cells = rows.emplace_back();
    for (const auto& pair : row.GetArray()) {
      std::string kind = pair[0].GetString();
      std::string value = pair[1].GetString();
      ReportFileCell& cell = cells.emplace_back();
      cell.kind = kind.empty() ? 0 : kind[0];
      if (cell.kind == 'n') {
        // Numbers arrive as text and are parsed with std::stod; any other kind keeps the value as
        // text.
        cell.number = std::stod(value);
      } else {
        cell.text = value;
      }
    }
  }
  return rows;
}

}  // namespace velmora
