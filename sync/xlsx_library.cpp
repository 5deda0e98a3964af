/*
 * Resolves the libxlsxwriter functions an export needs from the library loaded at run time,
 * filling the XlsxLibrary table that Xlsx hands out.
 */
#include "sync/xlsx_library.h"

#include "common/shared_library.h"

namespace velmora {
namespace {

// The && chain stops at the first name FindFunction cannot resolve, so true means all ten pointers
// were found.
bool FindXlsxFunctions(void* library, XlsxLibrary& f) {
  return FindFunction(library, "workbook_new_opt", f.workbook_new_opt) &&
         FindFunction(library, "workbook_add_worksheet", f.workbook_add_worksheet) &&
         FindFunction(library, "workbook_add_format", f.workbook_add_format) &&
         FindFunction(library, "workbook_close", f.workbook_close) &&
         FindFunction(library, "format_set_bold", f.format_set_bold) &&
         FindFunction(library, "format_set_num_format", f.format_set_num_format) &&
         FindFunction(library, "worksheet_set_column", f.worksheet_set_column) &&
         FindFunction(library, "worksheet_write_number", f.worksheet_write_number) &&
         FindFunction(library, "worksheet_write_string", f.worksheet_write_string) &&
         FindFunction(library, "lxw_strerror", f.lxw_strerror);
}

}  // namespace

const XlsxLibrary* Xlsx(std::string* why) {
  // A function-local static is initialised on the first call only, and the language guarantees one
  // initialisation even when threads call at once.
  static const LibraryFunctions<XlsxLibrary> xlsx("libxlsxwriter.so.4", "workbook_new_opt",
                                                  FindXlsxFunctions);
  return xlsx.Get(why);
}

}  // namespace velmora
