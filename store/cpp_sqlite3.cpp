/*
 * Wraps SQLite in C++ classes that throw CppSQLite3Exception with SQLite's code and message.
 * CppSQLite3DB opens a connection and makes either a query that owns its statement (query) or a
 * reusable compiled statement (compile_statement). A statement binds parameters and runs either as
 * a change (exec_dml) or as a query that borrows the compiled statement. Every SQLite function is
 * reached through the SqliteLibrary table that open records, so open must succeed first.
 * CountCall, which runs before each execute, query, compile and statement run, hosts a crash point
 * and one injectable I/O fault.
 */
#include "store/cpp_sqlite3.h"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/crash_point.h"
#include "store/sqlite_library.h"

namespace velmora {
namespace {

// SQLite's functions, kept here by every open that found them (each open
// finds them first): every other call comes after an open succeeded.
std::atomic<const SqliteLibrary*> api{nullptr};
// Precondition: open has already stored the table, because there is no null check here.
const SqliteLibrary& Api() { return *api.load(std::memory_order_relaxed); }

constexpr const char* kInvalidFieldIndex = "Invalid field index requested";
constexpr const char* kNullStatement = "Null Virtual Machine pointer";
constexpr const char* kDatabaseNotOpen = "Database not open";
constexpr const char* kUnableToClose = "Unable to close database";
// How long a statement waits for another connection's lock before failing
// with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 60000;

// Destructors and moves cannot throw, and a failure to let go of a statement
// or a connection there has no one left to hear of it.
template <class Call>
void IgnoringErrors(Call call) {
  // Only CppSQLite3Exception is swallowed; any other exception still escapes.
  try {
    call();
  } catch (const CppSQLite3Exception&) {
  }
}

// Runs a compiled statement from its start to its first row or its end and
// returns which; on an error the statement is reset for another run.
int StepFromStart(sqlite3_stmt* statement, sqlite3* db) {
  // Resetting first lets a statement that stopped part-way through earlier rows start again from
  // its first row. Bound values survive a reset.
  Api().reset(statement);
  const int result = Api().step(statement);
  if (result != SQLITE_DONE && result != SQLITE_ROW) {
    // The second reset, after the failed step, leaves the statement ready for another run.
    Api().reset(statement);
    throw CppSQLite3Exception(result, Api().errmsg(db));
  }
  return result;
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int error_code, const char* detail)
    : error_code_(error_code),
      error_message_(std::string(ErrorCodeName(error_code)) + "[" + std::to_string(error_code) +
                     "]: " + (detail ? detail : "")) {}

// Codes 0 to 25 index the table directly, so 5 gives "SQLITE_BUSY". Larger codes other than those
// listed, extended codes included, give "UNKNOWN_ERROR".
const char* CppSQLite3Exception::ErrorCodeName(int error_code) {
  static constexpr const char* kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE"};
  if (error_code >= 0 && error_code <= 25) return kNames[error_code];
  switch (error_code) {
    case 100:
      return "SQLITE_ROW";
    case 101:
      return "SQLITE_DONE";
    case kCppSqliteError:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof,
                                 bool owns_statement)
    : db_(db),
      statement_(statement),
      eof_(eof),
      columns_(statement ? Api().column_count(statement) : 0),
      owns_statement_(owns_statement) {}

// The source gives up its statement, so only one object ever finalizes it.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      eof_(other.eof_),
      columns_(other.columns_),
      owns_statement_(other.owns_statement_) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    // The statement held until now is finalized first, with any error dropped, since a move cannot
    // throw.
    IgnoringErrors([this] { finalize(); });
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    eof_ = other.eof_;
    columns_ = other.columns_;
    owns_statement_ = other.owns_statement_;
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  IgnoringErrors([this] { finalize(); });
}

// On SQLITE_DONE, eof_ is set and the statement is kept. Any other result that is not a row ends
// the cursor and throws.
void CppSQLite3Query::next() {
  if (!statement_) throw CppSQLite3Exception(kCppSqliteError, kNullStatement);
  const int result = Api().step(statement_);
  if (result == SQLITE_DONE) {
    eof_ = true;
  } else if (result != SQLITE_ROW) {
    // A cursor on a borrowed statement leaves finalizing to the statement's owner.
    const int code = owns_statement_ ? Api().finalize(statement_) : Api().reset(statement_);
    statement_ = nullptr;
    throw CppSQLite3Exception(code, Api().errmsg(db_));
  }
}

void CppSQLite3Query::CheckField(int index) const {
  if (!statement_) throw CppSQLite3Exception(kCppSqliteError, kNullStatement);
  // Valid indexes run from 0 to columns_ - 1, so a statement with no columns rejects every index.
  if (index < 0 || index > columns_ - 1) {
    throw CppSQLite3Exception(kCppSqliteError, kInvalidFieldIndex);
  }
}

int CppSQLite3Query::field_type(int index) const {
  CheckField(index);
  return Api().column_type(statement_, index);
}

int CppSQLite3Query::get_int(int index) const {
  // SQL NULL reads as 0 here, and as 0.0 or "" in the getters below. Callers cannot tell NULL from
  // zero without calling field_type.
  if (field_type(index) == SQLITE_NULL) return 0;
  return Api().column_int(statement_, index);
}

int64_t CppSQLite3Query::get_int64(int index) const {
  if (field_type(index) == SQLITE_NULL) return 0;
  return Api().column_int64(statement_, index);
}

double CppSQLite3Query::get_float(int index) const {
  if (field_type(index) == SQLITE_NULL) return 0.0;
  return Api().column_double(statement_, index);
}

std::string CppSQLite3Query::get_string(int index) const {
  if (field_type(index) == SQLITE_NULL) return std::string();
  // The text is fetched before its byte count, so the count measures the UTF-8 text just returned.
  // Using the count also keeps embedded zero bytes.
  const unsigned char* text = Api().column_text(statement_, index);
  const int bytes = Api().column_bytes(statement_, index);
  return text ? std::string(reinterpret_cast<const char*>(text), bytes) : std::string();
}

void CppSQLite3Query::finalize() {
  // A borrowed statement is only dropped here, because its CppSQLite3Statement still owns it. The
  // pointer is cleared before throwing, so a second finalize does nothing.
  if (statement_ && owns_statement_) {
    const int result = Api().finalize(statement_);
    statement_ = nullptr;
    if (result != SQLITE_OK) throw CppSQLite3Exception(result, Api().errmsg(db_));
  }
  statement_ = nullptr;
}

// ---- CppSQLite3Statement ----

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3DB* db, sqlite3_stmt* statement)
    : db_(db), statement_(statement) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    IgnoringErrors([this] { finalize(); });
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  IgnoringErrors([this] { finalize(); });
}

void CppSQLite3Statement::CheckStatement() const {
  if (!statement_) throw CppSQLite3Exception(kCppSqliteError, kNullStatement);
}

void CppSQLite3Statement::CheckBind(int result) const {
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, Api().errmsg(db_->handle()));
}

// Parameter numbers start at 1, as they do in SQLite.
void CppSQLite3Statement::bind(int parameter, int value) {
  CheckStatement();
  CheckBind(Api().bind_int(statement_, parameter, value));
}

void CppSQLite3Statement::bind(int parameter, int64_t value) {
  CheckStatement();
  CheckBind(Api().bind_int64(statement_, parameter, value));
}

void CppSQLite3Statement::bind(int parameter, std::string_view value) {
  CheckStatement();
  // SQLITE_TRANSIENT makes SQLite copy the text, so value may be released once the call returns.
  CheckBind(Api().bind_text64(statement_, parameter, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void CppSQLite3Statement::bind_static(int parameter, std::string_view value) {
  CheckStatement();
  // SQLITE_STATIC makes no copy, so value's bytes must stay valid until the parameter is rebound
  // or the statement is finalized.
  CheckBind(Api().bind_text64(statement_, parameter, value.data(), value.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
}

int CppSQLite3Statement::exec_dml() {
  CheckStatement();
  db_->CountCall();
  // Any result row is discarded, and the reset afterwards leaves the statement with no run in
  // progress. changes then reports the rows this statement changed, for example 3 for an UPDATE
  // that touched three rows.
  StepFromStart(statement_, db_->handle());
  Api().reset(statement_);
  return Api().changes(db_->handle());
}

CppSQLite3Query CppSQLite3Statement::exec_query() {
  CheckStatement();
  db_->CountCall();
  const int result = StepFromStart(statement_, db_->handle());
  // The query borrows statement_, so it must not outlive this statement. Running or resetting the
  // statement again restarts what the query reads. eof is true at once for an empty result.
  return CppSQLite3Query(db_->handle(), statement_, result == SQLITE_DONE, false);
}

void CppSQLite3Statement::reset() {
  if (statement_) Api().reset(statement_);
}

std::string CppSQLite3Statement::expanded_sql() const {
  CheckStatement();
  char* text = Api().expanded_sql(statement_);
  std::string result = text ? text : "";
  // The buffer comes from SQLite and is released through its free function. A null result yields
  // "".
  Api().free(text);
  return result;
}

void CppSQLite3Statement::finalize() {
  if (!statement_) return;
  // exchange clears the member before finalize, so a throw cannot leave a finalized pointer
  // behind.
  const int result = Api().finalize(std::exchange(statement_, nullptr));
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, Api().errmsg(db_->handle()));
}

// ---- CppSQLite3DB ----

CppSQLite3DB::~CppSQLite3DB() {
  IgnoringErrors([this] { close(); });
}

void CppSQLite3DB::open(const std::string& path) {
  // A connection never leaves its thread, so SQLite's own per-call locking
  // of it would only cost time (it showed on reading rows).
  std::string why;
  // Sqlite returns the function table, or null with a reason in why. The table is stored before
  // open_v2 runs, because Api() reads it.
  const SqliteLibrary* found = Sqlite(&why);
  if (!found) throw CppSQLite3Exception(kCppSqliteError, ("SQLite cannot be used: " + why).c_str());
  api.store(found, std::memory_order_relaxed);
  const int result =
      Api().open_v2(path.c_str(), &db_,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails, and errmsg reads the failure message
  // from that handle.
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, Api().errmsg(db_));
  // Locks held by other connections are waited on for up to 60 seconds.
  Api().busy_timeout(db_, kBusyTimeoutMs);
}

void CppSQLite3DB::close() {
  if (!db_) return;
  // If closing fails, db_ stays set so that close can be tried again.
  if (Api().close(db_) != SQLITE_OK) throw CppSQLite3Exception(kCppSqliteError, kUnableToClose);
  db_ = nullptr;
}

// Autocommit is off only between BEGIN and its COMMIT or ROLLBACK, and a closed database is never
// inside a transaction.
bool CppSQLite3DB::in_transaction() const { return db_ && !Api().get_autocommit(db_); }

void CppSQLite3DB::CheckOpen() const {
  if (!db_) throw CppSQLite3Exception(kCppSqliteError, kDatabaseNotOpen);
}

// A fault_countdown_ of n lets n calls pass and fails the next one with SQLITE_IOERR. Starting
// from 2, calls one and two pass, and the third throws and leaves -1, so exactly one fault is
// injected.
void CppSQLite3DB::CountCall() {
  if (crash_place_ != nullptr) CrashPoint(crash_place_);
  if (fault_countdown_ < 0) return;
  if (fault_countdown_-- == 0) {
    throw CppSQLite3Exception(SQLITE_IOERR, "injected fault");
  }
}

int CppSQLite3DB::execute(const std::string& sql) {
  CheckOpen();
  CountCall();
  char* error = nullptr;
  const int result = Api().exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (result != SQLITE_OK) {
    // The exception is built before free because SQLite owns error until then. A null error
    // becomes an empty detail.
    CppSQLite3Exception exception(result, error);
    Api().free(error);
    throw exception;
  }
  return Api().changes(db_);
}

CppSQLite3Query CppSQLite3DB::query(const std::string& sql) {
  CheckOpen();
  CountCall();
  sqlite3_stmt* statement = nullptr;
  int result = Api().prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, Api().errmsg(db_));
  // Steps to the first row at once, so eof is known when the query is returned. The query owns the
  // statement and finalizes it.
  result = Api().step(statement);
  if (result == SQLITE_DONE || result == SQLITE_ROW) {
    return CppSQLite3Query(db_, statement, result == SQLITE_DONE, true);
  }
  // finalize hands back the failed step's code, which is used for the exception.
  const int code = Api().finalize(statement);
  throw CppSQLite3Exception(code, Api().errmsg(db_));
}

CppSQLite3Statement CppSQLite3DB::compile_statement(const std::string& sql) {
  CheckOpen();
  CountCall();
  sqlite3_stmt* statement = nullptr;
  const int result = Api().prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, Api().errmsg(db_));
  // The statement keeps this pointer for its handle and for CountCall, so the database must
  // outlive it.
  return CppSQLite3Statement(this, statement);
}

}  // namespace velmora
