/*
 * Looks up the SQLite C functions in the shared library by name on first use. Sqlite() keeps one
 * function-local LibraryFunctions object that opens "libsqlite3.so.0" and hands
 * FindSqliteFunctions the library to fill a SqliteLibrary table, which callers then use in place
 * of linked SQLite calls.
 */
#include "store/sqlite_library.h"

#include "common/shared_library.h"

namespace velmora {
namespace {

// Each name is looked up in turn; the && chain stops at the first one not found and returns false,
// so pointers after it stay unset.
bool FindSqliteFunctions(void* library, SqliteLibrary& f) {
  return FindFunction(library, "sqlite3_open_v2", f.open_v2) &&
         FindFunction(library, "sqlite3_close", f.close) &&
         FindFunction(library, "sqlite3_busy_timeout", f.busy_timeout) &&
         FindFunction(library, "sqlite3_get_autocommit", f.get_autocommit) &&
         FindFunction(library, "sqlite3_changes", f.changes) &&
         FindFunction(library, "sqlite3_errmsg", f.errmsg) &&
         FindFunction(library, "sqlite3_exec", f.exec) &&
         FindFunction(library, "sqlite3_free", f.free) &&
         FindFunction(library, "sqlite3_prepare_v2", f.prepare_v2) &&
         FindFunction(library, "sqlite3_step", f.step) &&
         FindFunction(library, "sqlite3_reset", f.reset) &&
         FindFunction(library, "sqlite3_finalize", f.finalize) &&
         FindFunction(library, "sqlite3_expanded_sql", f.expanded_sql) &&
         FindFunction(library, "sqlite3_bind_int", f.bind_int) &&
         FindFunction(library, "sqlite3_bind_int64", f.bind_int64) &&
         FindFunction(library, "sqlite3_bind_text64", f.bind_text64) &&
         FindFunction(library, "sqlite3_column_count", f.column_count) &&
         FindFunction(library, "sqlite3_column_type", f.column_type) &&
         FindFunction(library, "sqlite3_column_int", f.column_int) &&
         FindFunction(library, "sqlite3_column_int64", f.column_int64) &&
         FindFunction(library, "sqlite3_column_double", f.column_double) &&
         FindFunction(library, "sqlite3_column_text", f.column_text) &&
         FindFunction(library, "sqlite3_column_bytes", f.column_bytes);
}

}  // namespace

const SqliteLibrary* Sqlite(std::string* why) {
  // A function-local static is built once, even when several threads make the first call at the
  // same time, so the library is opened only once.
  static const LibraryFunctions<SqliteLibrary> sqlite("libsqlite3.so.0", "sqlite3_open_v2",
                                                      FindSqliteFunctions);
  return sqlite.Get(why);
}

}  // namespace velmora
