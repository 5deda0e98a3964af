#include "sync/xlsx_library.h"

#include "common/shared_library.h"

namespace velmora {

const XlsxLibrary* Xlsx(std::string* why) {
  static std::string open_failure;
  static const XlsxLibrary* const xlsx = []() -> const XlsxLibrary* {
    void* library =
        OpenLibraryUnlessLinked("libxlsxwriter.so.4", "workbook_new_opt", &open_failure);
    static XlsxLibrary functions;
    bool complete =
        FindFunction(library, "workbook_new_opt", functions.workbook_new_opt) &&
        FindFunction(library, "workbook_add_worksheet", functions.workbook_add_worksheet) &&
        FindFunction(library, "workbook_add_format", functions.workbook_add_format) &&
        FindFunction(library, "workbook_close", functions.workbook_close) &&
        FindFunction(library, "format_set_bold", functions.format_set_bold) &&
        FindFunction(library, "format_set_num_format", functions.format_set_num_format) &&
        FindFunction(library, "worksheet_set_column", functions.worksheet_set_column) &&
        FindFunction(library, "worksheet_write_number", functions.worksheet_write_number) &&
        FindFunction(library, "worksheet_write_string", functions.worksheet_write_string) &&
        FindFunction(library, "lxw_strerror", functions.lxw_strerror);
    if (!complete) {
      if (open_failure.empty()) open_failure = "libxlsxwriter lacks a function the export needs";
      return nullptr;
    }
    return &functions;
  }();
  if (!xlsx) *why = open_failure;
  return xlsx;
}

}  // namespace velmora
