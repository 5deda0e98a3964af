#include "store/order_table.h"

#include <fmt/printf.h>

#include <cstdio>
#include <utility>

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

// Rows come back in the order they were stored, as a scan of the table
// would give them, even when the time index does the finding.
constexpr const char* kSelectRange =
    "select * from %s where create_time>=? and create_time<=? order by rowid";
constexpr const char* kLookup = "select order_no,item_id from %s where order_no=? and item_id=?";
constexpr const char* kInsert = "insert into %s VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kUpdate =
    "update %s set pay_status=?,settle_time=? where order_no=? and item_id=?";

void CreateTable(CppSQLite3DB& db, const char* create_statement, const std::string& table) {
  db.execute(fmt::sprintf(create_statement, table));
  db.execute(fmt::sprintf(kCreateIdentityIndex, table, table));
  db.execute(fmt::sprintf(kCreateTimeIndex, table, table));
}

// Amounts are kept as the two-decimal text would store them: the column's
// numeric affinity turns the text into the same REAL that the literal in a
// composed statement gave, so values stay identical to older files.
std::string AmountText(float value) { return fmt::sprintf("%.2f", static_cast<double>(value)); }

void BindIdentity(CppSQLite3Statement& statement, int first, const OrderRecord& line) {
  // Bound as text: the integer affinity of the columns stores and compares
  // them exactly as the bare decimal literal did.
  statement.bind(first, std::string_view(line.order_no));
  statement.bind(first + 1, std::string_view(line.item_id));
}

void BindInsert(CppSQLite3Statement& insert, const OrderRecord& line) {
  BindIdentity(insert, 1, line);
  insert.bind(3, static_cast<int>(line.volume));
  insert.bind(4, static_cast<int>(line.pay_status));
  insert.bind(5, std::string_view(line.create_time));
  insert.bind(6, std::string_view(line.settle_time));
  insert.bind(7, std::string_view(line.cate_name));
  insert.bind(8, std::string_view(line.title));
  insert.bind(9, std::string_view(line.pic_url));
  insert.bind(10, std::string_view(line.shop_name));
  insert.bind(11, std::string_view(AmountText(line.pay_fee)));
  insert.bind(12, std::string_view(AmountText(line.comm_rate)));
  insert.bind(13, std::string_view(AmountText(line.commission)));
  insert.bind(14, std::string_view(line.site_id));
  insert.bind(15, std::string_view(line.site_name));
  insert.bind(16, std::string_view(line.adzone_id));
  insert.bind(17, std::string_view(line.adzone_name));
  insert.bind(18, std::string_view(line.pid));
}

OrderRecord ReadLine(const CppSQLite3Query& row) {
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

OrderTable::OrderTable(std::string path, OutputLine output)
    : db_path(std::move(path)), output_(std::move(output)) {}

void OrderTable::Write(const std::string& line) const {
  if (output_) {
    output_(line);
  } else {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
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
    CreateTable(db, kCreateForSelect, table);
    CppSQLite3Statement select = db.compile_statement(fmt::sprintf(kSelectRange, table));
    select.bind(1, std::string_view(start_time));
    select.bind(2, std::string_view(end_time));
    Write(fmt::sprintf("sql:%s\n", select.expanded_sql()));
    for (CppSQLite3Query rows = select.exec_query(); !rows.eof(); rows.next()) {
      lines.push_back(ReadLine(rows));
    }
    select.finalize();
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("SelectDataFromDB error : %s\n", e.error_message()));
    RollBack(db);
    return false;
  }
}

bool OrderTable::SaveDataToDB(int64_t user_id, const std::vector<OrderRecord>& lines) {
  CppSQLite3DB db;
  try {
    db.open(db_path);
    ArmFault(db);
    const std::string table = OrderTableName(user_id);
    CreateTable(db, kCreateForSave, table);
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
        BindInsert(insert, line);
        insert.exec_dml();
      } else {
        update.bind(1, static_cast<int>(line.pay_status));
        update.bind(2, std::string_view(line.settle_time));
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
    RollBack(db);
    return false;
  }
}

bool OrderTable::ClearOrders(int64_t user_id) {
  CppSQLite3DB db;
  try {
    db.open(db_path);
    ArmFault(db);
    db.execute(fmt::sprintf("DELETE FROM %s", OrderTableName(user_id)));
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Write(fmt::sprintf("ClearOrders error : %s\n", e.error_message()));
    RollBack(db);
    return false;
  }
}

}  // namespace velmora
