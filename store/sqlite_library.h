// SQLite, opened by name when the first database is opened instead of being
// linked: the desktop program opens none before its first window, and the
// library would otherwise be loaded and relocated before it. A program that
// links SQLite itself (the sandbox) has its own used.
//
// Thread safety: Sqlite() may be called from any thread; the library is
// opened once.
#pragma once

#include <sqlite3.h>

#include <string>

namespace velmora {

struct SqliteLibrary {
  int (*open_v2)(const char* path, sqlite3** db, int flags, const char* vfs);
  int (*close)(sqlite3* db);
  int (*busy_timeout)(sqlite3* db, int ms);
  int (*get_autocommit)(sqlite3* db);
  int (*changes)(sqlite3* db);
  const char* (*errmsg)(sqlite3* db);
  int (*exec)(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
              void* argument, char** error);
  void (*free)(void* memory);
  int (*prepare_v2)(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                    const char** tail);
  int (*step)(sqlite3_stmt* statement);
  int (*reset)(sqlite3_stmt* statement);
  int (*finalize)(sqlite3_stmt* statement);
  char* (*expanded_sql)(sqlite3_stmt* statement);
  int (*bind_int)(sqlite3_stmt* statement, int parameter, int value);
  int (*bind_int64)(sqlite3_stmt* statement, int parameter, sqlite3_int64 value);
  int (*bind_text64)(sqlite3_stmt* statement, int parameter, const char* text, sqlite3_uint64 bytes,
                     void (*release)(void*), unsigned char encoding);
  int (*column_count)(sqlite3_stmt* statement);
  int (*column_type)(sqlite3_stmt* statement, int column);
  int (*column_int)(sqlite3_stmt* statement, int column);
  sqlite3_int64 (*column_int64)(sqlite3_stmt* statement, int column);
  double (*column_double)(sqlite3_stmt* statement, int column);
  const unsigned char* (*column_text)(sqlite3_stmt* statement, int column);
  int (*column_bytes)(sqlite3_stmt* statement, int column);
};

// The library's functions; null when SQLite cannot be opened, with the
// reason in `why` when given.
const SqliteLibrary* Sqlite(std::string* why = nullptr);

}  // namespace velmora
