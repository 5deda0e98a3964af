// The local store of order lines: one SQLite table "orders_<user id>" per
// account in one file, read by creation-time range, saved in one transaction
// per batch (new lines inserted, known lines given their new status and
// settlement time), and emptied on request.
//
// Thread safety: one OrderTable may be used by several threads at once. Each
// call opens its own connection (60 s busy time-out) and closes it before
// returning, so nothing stays open between calls; SQLite's file locking
// orders concurrent writers. Failures are caught, written as one line to the
// output given at construction (standard output by default) and reported by
// returning false; a failed call leaves the table as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orders/order_record.h"

namespace velmora {

class CppSQLite3DB;
class CppSQLite3Exception;
class CppSQLite3Query;

class OrderTable {
 public:
  // Receives whole lines, "\n" included. Called on the thread of the operation.
  using OutputLine = std::function<void(const std::string& line)>;

  // `path` is the UTF-8 path of the database file ("order.db" in the data
  // folder). With no output, lines go to the diagnostic channel.
  explicit OrderTable(std::string path, OutputLine output = nullptr);

  // Appends (never clears) the lines of the account created from `start_time`
  // to `end_time`, both inclusive, texts of the form YYYY-MM-DD HH:MM:SS.
  // Creates the table if absent. On failure, lines read so far stay appended.
  bool SelectDataFromDB(int64_t user_id, std::vector<OrderRecord>& lines,
                        const std::string& start_time, const std::string& end_time);

  // Stores every line in one transaction: a line whose (order_no, item_id) is
  // stored gets only its pay_status and settle_time written; others are
  // inserted. All or nothing.
  bool SaveDataToDB(int64_t user_id, std::span<const OrderRecord> lines);
  bool SaveDataToDB(int64_t user_id, std::initializer_list<OrderRecord> lines) {
    return SaveDataToDB(user_id, std::span<const OrderRecord>(lines.begin(), lines.size()));
  }

  // Whether a save could run now: the file opens as a database, the
  // account's table exists or is created, and the write lock can be taken
  // (then released). Cheap; callers ask before sending lines they would
  // have to store afterwards.
  bool CheckWritable(int64_t user_id);

  // Deletes every row of the account's table; an account without a table
  // has nothing to clear, which succeeds without creating one. `removed`
  // (optional) receives the number of rows deleted.
  bool ClearOrders(int64_t user_id, int* removed = nullptr);

  // The number of lines stored for the account; 0 without a table, -1 when
  // the file cannot be read.
  int CountOrders(int64_t user_id);

  // Test seam: the next operation that opens a connection fails its SQLite
  // call number `call` (0 = the first statement after opening).
  void InjectFaultForTesting(int call) { fault_at_call_ = call; }

  // The SQLite error of the latest operation on this object that failed, as
  // "SQLITE_NOTADB[26]: file is not a database"; empty while none has.
  std::string LastError() const;
  // Whether that failure says the file itself is damaged (not a database, or
  // malformed): retrying cannot help, and the file must be kept for the user.
  bool LastErrorIsDamage() const;

  const std::string db_path;

 private:
  void Write(const std::string& line) const;
  void ArmFault(CppSQLite3DB& db);
  void NoteFailure(const CppSQLite3Exception& error);

  OutputLine output_;
  std::atomic<int> fault_at_call_{-1};
  mutable std::mutex error_mutex_;
  std::string last_error_;
  int last_error_code_ = 0;
};

// Whether the order file at `path` is damaged: not a database, or one that
// SQLite's quick check finds malformed. A missing or empty file is not
// damaged (it becomes a fresh table). `why` gets the SQLite text.
bool OrderFileIsDamaged(const std::string& path, std::string* why);

// Moves the order file at `path` aside, with its journal files, to
// "<path>.damaged-<stamp>" (`stamp` e.g. "20261212-203000"), so that the next
// operation starts a fresh, empty file; a later back-fill sends the partner
// system what it may lack. Nothing is deleted or overwritten: a name already
// taken gets a number appended. Returns the new path of the database file, or
// nullopt with the reason in `error`.
std::optional<std::string> MoveOrderFileAside(const std::string& path, const std::string& stamp,
                                              std::string* error);

// "orders_<user id>".
std::string OrderTableName(int64_t user_id);

// The line in the current row of `row`, a "select *" of an order table in
// either layout. Throws CppSQLite3Exception as the wrapper does.
OrderRecord ReadOrderRow(const CppSQLite3Query& row);

}  // namespace velmora
