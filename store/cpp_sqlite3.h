// A thin object layer over the SQLite C interface: a connection, a
// forward-only cursor, a prepared statement with bound parameters, and the
// one exception type they throw.
//
// Nothing here is shared: each thread opens its own CppSQLite3DB, and
// cursors and statements are used on the thread of their connection. The
// connection owns its handle; a cursor owns its statement only when it came
// from query(). Every failure throws CppSQLite3Exception — SQLite's result
// code and message, or code 1000 with one of the wrapper's own texts.
// Destructors never throw. Cursors and statements must be gone before their
// connection closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// Code of the wrapper's own errors.
constexpr int kCppSqliteError = 1000;

class CppSQLite3Exception {
 public:
  // The text reads "<code name>[<code>]: <detail>"; a null detail counts as empty.
  CppSQLite3Exception(int error_code, const char* detail);
  virtual ~CppSQLite3Exception() = default;

  int error_code() const { return error_code_; }
  const char* error_message() const { return error_message_.c_str(); }

  // "SQLITE_BUSY" for 5, "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for
  // codes without a name (26 among them).
  static const char* ErrorCodeName(int error_code);

 private:
  int error_code_;
  std::string error_message_;
};

class CppSQLite3DB;

// A forward-only cursor over the rows of one statement.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool owns_statement);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  bool eof() const { return eof_; }
  void next();
  int num_fields() const { return columns_; }
  int field_type(int index) const;
  // A NULL column reads as 0, 0, 0.0 or empty text.
  int get_int(int index) const;
  int64_t get_int64(int index) const;
  double get_float(int index) const;
  std::string get_string(int index) const;
  void finalize();

 private:
  void CheckField(int index) const;

  sqlite3* db_ = nullptr;              // not owned
  sqlite3_stmt* statement_ = nullptr;  // owned when owns_statement_
  bool eof_ = true;
  int columns_ = 0;
  bool owns_statement_ = false;
};

// A statement prepared once and run many times with new parameter values.
// Parameters are numbered from 1. Running it resets the earlier run; bound
// values stay until bound again.
class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(CppSQLite3DB* db, sqlite3_stmt* statement);
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
  virtual ~CppSQLite3Statement();

  void bind(int parameter, int value);
  void bind(int parameter, int64_t value);
  // The text is copied by SQLite; it need not outlive the call.
  void bind(int parameter, std::string_view value);
  // The text is not copied: it must stay unchanged until the statement has
  // run, and the parameter must be bound again before any later run.
  void bind_static(int parameter, std::string_view value);

  // Runs a statement that yields no rows; returns sqlite3_changes.
  int exec_dml();
  // Runs the statement and returns a cursor on its first row. The cursor
  // does not own the statement and must be gone before the next run.
  CppSQLite3Query exec_query();
  // Ends a run early (releasing what it reads); bound values stay.
  void reset();
  // The statement text with the bound values filled in, for logging.
  std::string expanded_sql() const;
  void finalize();

 private:
  void CheckStatement() const;
  void CheckBind(int result) const;

  CppSQLite3DB* db_ = nullptr;  // not owned
  sqlite3_stmt* statement_ = nullptr;
};

class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens or creates the file at the UTF-8 path and applies the busy time-out.
  void open(const std::string& path);
  void close();
  // Runs one or more statements; returns sqlite3_changes.
  int execute(const std::string& sql);
  // Prepares the text and steps once; the cursor owns the statement.
  CppSQLite3Query query(const std::string& sql);
  CppSQLite3Statement compile_statement(const std::string& sql);

  // Test seam: the call that reaches SQLite after `calls` further such calls
  // (execute, query, compile_statement and statement runs on this
  // connection) throws SQLITE_IOERR instead. A negative value disarms it.
  void inject_fault_after(int calls) { fault_countdown_ = calls; }
  // Test seam: each such call passes CrashPoint(place) first
  // (platform/crash_point.h). Null (the default) passes none.
  void set_crash_place(const char* place) { crash_place_ = place; }

  // Whether a transaction begun with "begin" is still open.
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  friend class CppSQLite3Statement;
  void CheckOpen() const;
  void CountCall();

  sqlite3* db_ = nullptr;
  int fault_countdown_ = -1;
  const char* crash_place_ = nullptr;
};

}  // namespace velmora
