// libxlsxwriter, opened by name when the first workbook is written instead of
// being linked: the desktop program then loads it (and the zip library it
// pulls in) only for an export, not before its first window.
//
// Thread safety: Xlsx() may be called from any thread; the library is opened
// once.
#pragma once

#include <xlsxwriter.h>

#include <string>

namespace velmora {

struct XlsxLibrary {
  lxw_workbook* (*workbook_new_opt)(const char* filename, lxw_workbook_options* options);
  lxw_worksheet* (*workbook_add_worksheet)(lxw_workbook* workbook, const char* name);
  lxw_format* (*workbook_add_format)(lxw_workbook* workbook);
  lxw_error (*workbook_close)(lxw_workbook* workbook);
  void (*format_set_bold)(lxw_format* format);
  void (*format_set_num_format)(lxw_format* format, const char* num_format);
  lxw_error (*worksheet_set_column)(lxw_worksheet* worksheet, lxw_col_t first_col,
                                    lxw_col_t last_col, double width, lxw_format* format);
  lxw_error (*worksheet_write_number)(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col,
                                      double number, lxw_format* format);
  lxw_error (*worksheet_write_string)(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col,
                                      const char* string, lxw_format* format);
  char* (*lxw_strerror)(lxw_error error_num);
};

// The library's functions; null when it cannot be opened, with the reason in
// `why`.
const XlsxLibrary* Xlsx(std::string* why);

}  // namespace velmora
