#include "store/order_table.h"

#include <fmt/printf.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <sqlite3.h>

#include "common/diagnostics.h"
#include "store/cpp_sqlite3.h"

namespace velmora {
namespace {

// Two layouts exist in the field; they differ only in the declared types of
// site_id and adzone_id, and both are read and written alike. Whichever
// operation first meets a file without the table decides which one it gets.
constexpr const char* kCreateForSelect =
    "CREATE TABLE if not exists %s (order_no BIGINT,item_id BIGINT,volume INT,pay_status "
    "INT,create_time DATETIME,settle_time DATETIME,\t\t\t\t\t \t\t\t\tcate_name "
    "VARCHAR(64),title VARCHAR(256),pic_url VARCHAR(1024),shop_name VARCHAR(64),pay_fee "
    "FLOAT,comm_rate FLOAT,commission FLOAT,site_id "
    "VARCHAR(64),\t\t\t\t\t\t\t\t\t\t\t\t\tsite_name VARCHAR(64),adzone_id "
    "VARCHAR(64),adzone_name VARCHAR(64),pid VARCHAR(64))";
constexpr const char* kCreateForSave =
    "CREATE TABLE if not exists %s (order_no BIGINT,item_id BIGINT,volume INT,pay_status "
    "INT,create_time DATETIME,settle_time DATETIME,\t\t\t\t\t \t\t\t\tcate_name "
    "VARCHAR(64),title VARCHAR(256),pic_url VARCHAR(1024),shop_name VARCHAR(64),pay_fee "
    "FLOAT,comm_rate FLOAT,commission FLOAT,site_id "
    "BIGINT,\t\t\t\t\t\t\t\t\t\t\t\t\tsite_name VARCHAR(64),adzone_id "
    "BIGINT,adzone_name VARCHAR(64),pid VARCHAR(64))";

// Without these every save looks each line up by scanning the whole table,
// and every range read scans it too. They change no result.
constexpr const char* kCreateIdentityIndex =
    "CREATE INDEX if not exists %s_identity ON %s (order_no,item_id)";
constexpr const char* kCreateTimeIndex =
    "CREATE INDEX if not exists %s_create_time ON %s (create_time)";

// Rows come back as SQLite finds them: through the time index, so ordered
// by creation time, and lines of equal time in the order they were stored.
constexpr const char* kSelectRange = "select * from %s where create_time>=? and create_time<=?";
constexpr const char* kLookup = "select order_no,item_id from %s where order_no=? and item_id=?";
constexpr const char* kInsert = "insert into %s VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kUpdate =
    "update %s set pay_status=?,settle_time=? where order_no=? and item_id=?";

void CreateTableForWriting(CppSQLite3DB& db, const std::string& table) {
  db.execute(fmt::sprintf(kCreateForSave, table));
  db.execute(fmt::sprintf(kCreateIdentityIndex, table, table));
  db.execute(fmt::sprintf(kCreateTimeIndex, table, table));
}

bool TableExists(CppSQLite3DB& db, const std::string& table) {
  CppSQLite3Query found = db.query(
      fmt::sprintf("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='%s'", table));
  return !found.eof() && found.get_int(0) != 0;
}

// A read needs no index: a file written by an older version that cannot be
// given them now (read-only, full disk) is still read, only more slowly.
void CreateTableForReading(CppSQLite3DB& db, const std::string& table) {
  db.execute(fmt::sprintf(kCreateForSelect, table));
  try {
    db.execute(fmt::sprintf(kCreateIdentityIndex, table, table));
    db.execute(fmt::sprintf(kCreateTimeIndex, table, table));
  } catch (const CppSQLite3Exception&) {
  }
}

// Amounts are kept as the two-decimal text would store them: the column's
// numeric affinity turns the text into the same REAL that the literal in a
// composed statement gave, so values stay identical to older files.
// std::to_chars with a precision is defined to give printf's "%.2f" text,
// without the allocation that showed in every saved line.
class AmountText {
 public:
  explicit AmountText(float value) {
    const auto result = std::to_chars(text_, text_ + sizeof(text_), static_cast<double>(value),
                                      std::chars_format::fixed, 2);
    size_ = static_cast<size_t>(result.ptr - text_);
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[64];  // the largest float has 39 digits before the point
  size_t size_ = 0;
};

// Every value is bound without a copy: the line and the amount texts outlive
// the run of the statement, and each run binds all parameters anew.
void BindIdentity(CppSQLite3Statement& statement, int first, const OrderRecord& line) {
  // Bound as text: the integer affinity of the columns stores and compares
  // them exactly as the bare decimal literal did.
  statement.bind_static(first, line.order_no);
  statement.bind_static(first + 1, line.item_id);
}

void InsertLine(CppSQLite3Statement& insert, const OrderRecord& line) {
  const AmountText pay_fee(line.pay_fee);
  const AmountText comm_rate(line.comm_rate);
  const AmountText commission(line.commission);
  BindIdentity(insert, 1, line);
  insert.bind(3, static_cast<int>(line.volume));
  insert.bind(4, static_cast<int>(line.pay_status));
  insert.bind_static(5, line.create_time);
  insert.bind_static(6, line.settle_time);
  insert.bind_static(7, line.cate_name);
  insert.bind_static(8, line.title);
  insert.bind_static(9, line.pic_url);
  insert.bind_static(10, line.shop_name);
  insert.bind_static(11, pay_fee.view());
  insert.bind_static(12, comm_rate.view());
  insert.bind_static(13, commission.view());
  insert.bind_static(14, line.site_id);
  insert.bind_static(15, line.site_name);
  insert.bind_static(16, line.adzone_id);
  insert.bind_static(17, line.adzone_name);
  insert.bind_static(18, line.pid);
  insert.exec_dml();
}

// Undoes what a failed operation began. The connection is closed by its
// destructor; anything going wrong here has already been reported.
void RollBack(CppSQLite3DB& db) {
  try {
    if (db.in_transaction()) db.execute("rollback;");
    db.close();
  } catch (const CppSQLite3Exception&) {
  }
}

}  // namespace

std::string OrderTableName(int64_t user_id) { return fmt::sprintf("orders_%lld", user_id); }

OrderRecord ReadOrderRow(const CppSQLite3Query& row) {
  OrderRecord line;
  line.order_no = std::to_string(row.get_int64(0));
  line.item_id = std::to_string(row.get_int64(1));
  line.volume = row.get_int(2);
  line.pay_status = row.get_int(3);
  line.create_time = row.get_string(4);
  line.settle_time = row.get_string(5);
  line.cate_name = row.get_string(6);
  line.title = row.get_string(7);
  line.pic_url = row.get_string(8);
  line.shop_name = row.get_string(9);
  line.pay_fee = static_cast<float>(row.get_float(10));
  line.comm_rate = static_cast<float>(row.get_float(11));
  line.commission = static_cast<float>(row.get_float(12));
  line.site_id = row.get_string(13);
  line.site_name = row.get_string(14);
  line.adzone_id = row.get_string(15);
  line.adzone_name = row.get_string(16);
  line.pid = row.get_string(17);
  return line;
}

OrderTable::OrderTable(std::string path, OutputLine output)
    : db_path(std::move(path)), output_(std::move(output)) {}

void OrderTable::Write(const std::string& line) const {
  if (output_) {
    output_(line);
  } else {
    DebugOutput(line);
  }
}

void OrderTable::NoteFailure(const CppSQLite3Exception& error) {
  std::lock_guard lock(error_mutex_);
  last_error_ = error.error_message();
  last_error_code_ = error.error_code();
}

std::string OrderTable::LastError() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

bool OrderTable::LastErrorIsDamage() const {
  std::lock_guard lock(error_mutex_);
  const int primary = last_error_code_ & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool OrderFileIsDamaged(const std::string& path, std::string* why) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return false;
  CppSQLite3DB db;
  try {
    db.open(path);
    CppSQLite3Query check = db.query("pragma quick_check;");
    const std::string verdict = check.eof() ? "" : check.get_string(0);
    if (verdict == "ok") return false;
    if (why != nullptr) *why = verdict;
    return true;
  } catch (const CppSQLite3Exception& e) {
    if (why != nullptr) *why = e.error_message();
    const int primary = e.error_code() & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
  }
}

std::optional<std::string> MoveOrderFileAside(const std::string& path, const std::string& stamp,
                                              std::string* error) {
  std::string target = path + ".damaged-" + stamp;
  for (int n = 2; std::filesystem::exists(target) || std::filesystem::is_symlink(target); ++n) {
    target = path + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  // The journals belong to the damaged file; left behind, SQLite would apply
  // them to the fresh one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    if (std::filesystem::exists(path + suffix, ignored)) {
      std::filesystem::rename(path + suffix, target + suffix, ignored);
    }
  }
  std::error_code code;
  std::filesystem::rename(path, target, code);
  if (code) {
    if (error != nullptr) *error = code.message();
    return std::nullopt;
  }
  return target;
}

void OrderTable::ArmFault(CppSQLite3DB& db) {
  const int call = fault_at_call_.exchange(-1);
  if (call >= 0) db.inject_fault_after(call);
}

bool OrderTable::SelectDataFromDB(int64_t user_id, std::vector<OrderRecord>& lines,
                                  const std::string& start_time, const std::string& end_time) {
  CppSQLite3DB db;
  try {
    db.open(db_path);
    ArmFault(db);
    const std::string table = OrderTableName(user_id);
    CreateTableForReading(db, table);
    CppSQLite3Statement select = db.compile_statement(fmt::sprintf(kSelectRange, table));
    select.bind(1, std::string_view(start_time));
    select.bind(2, std::string_view(end_time));
    Write(fmt::sprintf("sql:%s\n", select.expanded_sql()));
    for (CppSQLite3Query rows = select.exec_query(); !rows.eof(); rows.next()) {
      lines.push_back(ReadOrderRow(rows));
    }
    select.finalize();
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("SelectDataFromDB error : %s\n", e.error_message()));
    NoteFailure(e);
    RollBack(db);
    return false;
  }
}

bool OrderTable::SaveDataToDB(int64_t user_id, std::span<const OrderRecord> lines) {
  CppSQLite3DB db;
  db.set_crash_place("save");
  try {
    db.open(db_path);
    ArmFault(db);
    const std::string table = OrderTableName(user_id);
    CreateTableForWriting(db, table);
    CppSQLite3Statement lookup = db.compile_statement(fmt::sprintf(kLookup, table));
    CppSQLite3Statement insert = db.compile_statement(fmt::sprintf(kInsert, table));
    CppSQLite3Statement update = db.compile_statement(fmt::sprintf(kUpdate, table));
    // Taking the write lock up front: two connections that both read under a
    // deferred transaction and then write deadlock, and SQLite fails one of
    // them at once instead of waiting out the busy time-out.
    db.execute("begin immediate;");
    for (const OrderRecord& line : lines) {
      BindIdentity(lookup, 1, line);
      bool stored = false;
      {
        CppSQLite3Query found = lookup.exec_query();
        stored = !found.eof();
      }
      lookup.reset();
      if (!stored) {
        InsertLine(insert, line);
      } else {
        update.bind(1, static_cast<int>(line.pay_status));
        update.bind_static(2, line.settle_time);
        BindIdentity(update, 3, line);
        update.exec_dml();
      }
    }
    db.execute("commit;");
    lookup.finalize();
    insert.finalize();
    update.finalize();
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("SaveDataToDB error : %s\n", e.error_message()));
    NoteFailure(e);
    RollBack(db);
    return false;
  }
}

bool OrderTable::CheckWritable(int64_t user_id) {
  CppSQLite3DB db;
  try {
    db.open(db_path);
    ArmFault(db);
    CreateTableForWriting(db, OrderTableName(user_id));
    db.execute("begin immediate;");
    db.execute("rollback;");
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("CheckWritable error : %s\n", e.error_message()));
    NoteFailure(e);
    RollBack(db);
    return false;
  }
}

int OrderTable::CountOrders(int64_t user_id) {
  CppSQLite3DB db;
  try {
    db.open(db_path);
    ArmFault(db);
    if (!TableExists(db, OrderTableName(user_id))) return 0;
    CppSQLite3Query count =
        db.query(fmt::sprintf("SELECT COUNT(*) FROM %s", OrderTableName(user_id)));
    return count.eof() ? 0 : count.get_int(0);
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("CountOrders error : %s\n", e.error_message()));
    return -1;
  }
}

bool OrderTable::ClearOrders(int64_t user_id, int* removed) {
  CppSQLite3DB db;
  try {
    db.open(db_path);
    ArmFault(db);
    const std::string table = OrderTableName(user_id);
    // An account that never stored an order has nothing to clear.
    int rows = TableExists(db, table) ? db.execute(fmt::sprintf("DELETE FROM %s", table)) : 0;
    if (removed != nullptr) *removed = rows;
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("ClearOrders error : %s\n", e.error_message()));
    NoteFailure(e);
    RollBack(db);
    return false;
  }
}

}  // namespace velmora
