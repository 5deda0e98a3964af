/*
 * Tests OrderTable, which keeps each account's order lines in its own table orders_<account>
 * inside one SQLite file. A save inserts lines whose (order_no, item_id) is new and, for lines
 * already stored, changes only pay status and settlement time. Selects append the lines whose
 * create_time falls in an inclusive text range. The fixture gathers the table's log lines through
 * a callback under a mutex. The tests cover the two column layouts, exact text and float storage,
 * rollback on any failed SQLite call, concurrent use, read-only files, and damaged files that are
 * reported, kept and moved aside.
 */
#include "store/order_table.h"

#include <fcntl.h>
#include <fmt/printf.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/cpp_sqlite3.h"
#include "support/nested_scans.h"
#include "support/temp_dir.h"

namespace velmora {

// Lets gtest print a record in failure messages; %a prints the amounts as exact hexadecimal
// floats, so a one-bit difference shows.
inline void PrintTo(const OrderRecord& line, std::ostream* out) {
  *out << fmt::sprintf(
      "{%s/%s status %d vol %d fee %a rate %a comm %a created '%s' settled '%s' title '%s'}",
      line.order_no, line.item_id, line.pay_status, line.volume, static_cast<double>(line.pay_fee),
      static_cast<double>(line.comm_rate), static_cast<double>(line.commission), line.create_time,
      line.settle_time, line.title);
}

namespace {

// Each line's order and item ids are the decimal text of the integers given, and the title follows
// the order number, so different numbers give unequal records.
OrderRecord Line(int64_t order_no, int64_t item_id, int pay_status = 12,
                 std::string create_time = "2024-03-01 12:00:00") {
  OrderRecord line;
  line.order_no = std::to_string(order_no);
  line.item_id = std::to_string(item_id);
  line.pay_status = pay_status;
  line.create_time = std::move(create_time);
  // For example, Line(100, 1) gets order_no "100", item_id "1" and title "title 100".
  line.title = "title " + line.order_no;
  line.pay_fee = 15.5f;
  line.comm_rate = 10.0f;
  line.commission = 1.55f;
  line.volume = 1;
  line.site_id = "45";
  line.site_name = "site";
  line.adzone_id = "678";
  line.adzone_name = "zone";
  line.pid = "mm_1_45_678";
  return line;
}

class OrderTableTest : public ::testing::Test {
 protected:
  OrderTableTest()
      : path_(folder_.File("order.db")), table_(path_, [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(output_mutex_);
          output_.push_back(line);
        }) {}

  // The bounds compare as text below and above any time string used here, so every line of the
  // account is returned.
  std::vector<OrderRecord> SelectAll(int64_t user_id = 1) {
    std::vector<OrderRecord> lines;
    EXPECT_TRUE(
        table_.SelectDataFromDB(user_id, lines, "0000-00-00 00:00:00", "9999-12-31 23:59:59"));
    return lines;
  }

  // Every stored value of the table with its storage class, floats in full.
  std::vector<std::string> Dump(const std::string& table) {
    // A separate connection reads the file directly, bypassing OrderTable.
    CppSQLite3DB db;
    db.open(path_);
    std::vector<std::string> rows;
    for (CppSQLite3Query row = db.query("select * from " + table + " order by rowid"); !row.eof();
         row.next()) {
      std::string text;
      for (int i = 0; i < row.num_fields(); ++i) {
        // Storage class 2 is SQLite's float; printing it with %a compares exact doubles instead of
        // rounded text.
        const int type = row.field_type(i);
        text += std::to_string(type) + ":" +
                (type == 2 ? fmt::sprintf("%a", row.get_float(i)) : row.get_string(i)) + "|";
      }
      rows.push_back(text);
    }
    return rows;
  }

  std::string LastOutput() {
    std::lock_guard<std::mutex> lock(output_mutex_);
    return output_.empty() ? "" : output_.back();
  }

  TempDir folder_;
  std::string path_;
  std::mutex output_mutex_;
  std::vector<std::string> output_;
  // Members are built in declaration order, so folder_, path_ and the output buffer all exist
  // before table_ is built from them.
  OrderTable table_;
};

TEST_F(OrderTableTest, KnownLinesGetOnlyStatusAndSettleTime) {
  const OrderRecord a = Line(100, 1);
  const OrderRecord same_order_other_item = Line(100, 2);
  ASSERT_TRUE(table_.SaveDataToDB(1, {a, same_order_other_item}));

  // Only the status and settlement time of a_settled should reach the stored row; its new title
  // and commission are dropped.
  OrderRecord a_settled = a;
  a_settled.pay_status = 3;
  a_settled.settle_time = "2024-03-20 08:00:00";
  a_settled.title = "changed";
  a_settled.commission = 9.0f;
  OrderRecord c = Line(200, 1);
  OrderRecord c_again = c;  // repeats within the batch: updates the row just inserted
  c_again.pay_status = 13;
  c_again.title = "ignored";
  ASSERT_TRUE(table_.SaveDataToDB(1, {a_settled, c, c_again}));

  OrderRecord a_expected = a;
  a_expected.pay_status = 3;
  a_expected.settle_time = "2024-03-20 08:00:00";
  OrderRecord c_expected = c;
  c_expected.pay_status = 13;
  // Rows come back in insertion order, the three lines sharing one create_time.
  EXPECT_EQ(SelectAll(), (std::vector<OrderRecord>{a_expected, same_order_other_item, c_expected}));
}

TEST_F(OrderTableTest, RangeIsInclusiveAtBothEnds) {
  const std::vector<OrderRecord> lines = {
      Line(5, 1, 12, "2024-03-02 00:00:00"), Line(1, 1, 12, "2024-03-01 23:59:59"),
      Line(2, 1, 12, "2024-03-03 00:00:00"), Line(3, 1, 12, "2024-03-01 00:00:00"),
      Line(4, 1, 12, "2024-03-02 23:59:59")};
  ASSERT_TRUE(table_.SaveDataToDB(1, lines));

  // The seeded line stays first, ahead of the two matches.
  std::vector<OrderRecord> found = {Line(9, 9)};  // appended to, not cleared
  ASSERT_TRUE(table_.SelectDataFromDB(1, found, "2024-03-02 00:00:00", "2024-03-02 23:59:59"));
  // Both ends are inclusive: 00:00:00 and 23:59:59 of the day match, while 23:59:59 of the day
  // before and 00:00:00 of the day after do not, and the results are ordered by time.
  EXPECT_EQ(found, (std::vector<OrderRecord>{Line(9, 9), lines[0], lines[4]}));
  // The last log line is the select text with both bounds written in.
  EXPECT_EQ(output_.back(),
            "sql:select * from orders_1 where create_time>='2024-03-02 00:00:00' and "
            "create_time<='2024-03-02 23:59:59'\n");
}

TEST_F(OrderTableTest, EachAccountHasItsOwnTable) {
  ASSERT_TRUE(table_.SaveDataToDB(1, {Line(1, 1)}));
  ASSERT_TRUE(table_.SaveDataToDB(2, {Line(2, 2)}));
  EXPECT_EQ(SelectAll(1), std::vector<OrderRecord>{Line(1, 1)});
  EXPECT_EQ(SelectAll(2), std::vector<OrderRecord>{Line(2, 2)});
  // An account that never stored anything yields no lines and no failure.
  EXPECT_TRUE(SelectAll(3).empty());
}

TEST_F(OrderTableTest, FirstOperationDecidesTheLayoutAndBothReadAlike) {
  // A select on a fresh file creates orders_1 with text-typed site and ad-zone ids; a save creates
  // orders_2 with integer ones.
  SelectAll(1);                                       // text-typed ids
  ASSERT_TRUE(table_.SaveDataToDB(2, {Line(7, 7)}));  // integer-typed ids
  // Saving into orders_1 afterwards keeps the text layout it already has.
  ASSERT_TRUE(table_.SaveDataToDB(1, {Line(7, 7)}));
  CppSQLite3DB db;
  db.open(path_);
  for (const auto& [table, type] : {std::pair{"orders_1", "VARCHAR(64)"}, {"orders_2", "BIGINT"}}) {
    CppSQLite3Query column =
        db.query(fmt::sprintf("select type from pragma_table_info('%s') where name in "
                              "('site_id','adzone_id')",
                              table));
    // The two rows are the site_id and adzone_id column types.
    for (int n = 0; n < 2; ++n, column.next()) EXPECT_EQ(column.get_string(0), type) << table;
  }
  EXPECT_EQ(SelectAll(1), SelectAll(2));
}

TEST_F(OrderTableTest, NullColumnsReadAsZeroOrEmpty) {
  SelectAll();
  {
    CppSQLite3DB db;
    db.open(path_);
    // A row holding only create_time, with every other column NULL.
    db.execute("insert into orders_1 (create_time) values('2024-03-01 00:00:00')");
  }
  OrderRecord expected;
  // NULL ids read as the text "0", other numbers as zero, and other texts as empty.
  expected.order_no = "0";
  expected.item_id = "0";
  expected.create_time = "2024-03-01 00:00:00";
  EXPECT_EQ(SelectAll(), std::vector<OrderRecord>{expected});
}

TEST_F(OrderTableTest, TextsRoundTripExactly) {
  // Quotes, backslashes, comment marks, a string shaped like a second statement, printf directives
  // and empty text must all come back unchanged.
  const char* const texts[] = {"it's",
                               "say \"hi\"",
                               "back\\slash\\",
                               "a -- b",
                               "x'); DROP TABLE orders_1; --",
                               "中文标题【包邮】",
                               "%s%d%%",
                               ""};
  std::vector<OrderRecord> lines;
  int64_t n = 0;
  for (const char* text : texts) {
    OrderRecord line = Line(++n, 1);
    // The same text goes into eight text columns of each line.
    line.title = line.shop_name = line.cate_name = line.pic_url = line.site_name =
        line.adzone_name = line.pid = line.settle_time = text;
    lines.push_back(line);
  }
  ASSERT_TRUE(table_.SaveDataToDB(1, lines));
  EXPECT_EQ(SelectAll(), lines);
}

// An older version composed each insert as text; a file it wrote must read
// and compare alike, and our writes must store the very same values.
TEST_F(OrderTableTest, StoresValuesAsComposedStatementsDid) {
  // Ties and near-ties of the two-decimal rounding, large and negative values.
  const float amounts[][3] = {{15.5f, 10.0f, 1.55f},       {0.1f, 0.005f, 1.005f},
                              {12345.678f, 99.99f, -2.5f}, {0.125f, 0.375f, 2.675f},
                              {-0.005f, 1e30f, 3.4e38f},   {0.0f, 100.0f, 1e7f}};
  std::vector<OrderRecord> lines;
  int64_t n = 0;
  for (const auto& amount : amounts) {
    OrderRecord line = Line(++n, 1);
    line.pay_fee = amount[0];
    line.comm_rate = amount[1];
    line.commission = amount[2];
    lines.push_back(line);
  }
  lines.back().order_no = "0042";  // bare decimal text: stored as the number 42
  ASSERT_TRUE(table_.SaveDataToDB(1, lines));
  // An empty save still creates orders_2, in the integer-id layout, so the composed inserts below
  // have a table.
  ASSERT_TRUE(table_.SaveDataToDB(2, {}));
  {
    CppSQLite3DB db;
    db.open(path_);
    for (const OrderRecord& l : lines) {
      // The column order here is the table's: order_no, item_id, volume, pay_status, the two
      // times, four texts, the three amounts, then the site, ad-zone and pid fields; amounts go in
      // as %.2f text.
      db.execute(fmt::sprintf(
          "insert into %s "
          "VALUES(%s,%s,%d,%d,'%s','%s','%s','%s','%s','%s',%.2f,%.2f,%.2f,'%s','%s','%s',"
          "'%s','%s')",
          "orders_2", l.order_no, l.item_id, l.volume, l.pay_status, l.create_time, l.settle_time,
          l.cate_name, l.title, l.pic_url, l.shop_name, static_cast<double>(l.pay_fee),
          static_cast<double>(l.comm_rate), static_cast<double>(l.commission), l.site_id,
          l.site_name, l.adzone_id, l.adzone_name, l.pid));
    }
  }
  // Equal dumps mean each column got the same storage class and, for floats, the same double bits.
  EXPECT_EQ(Dump("orders_1"), Dump("orders_2"));

  // Reading gives the two-decimal value as a float; a save onto the old rows
  // updates them in place.
  const std::vector<OrderRecord> read = SelectAll(2);
  ASSERT_EQ(read.size(), lines.size());
  for (size_t i = 0; i < read.size(); ++i) {
    // The expected value is the %.2f text read back and narrowed to float; for example 1.55f gives
    // "1.55", which reads back as 1.55f.
    const float expected = static_cast<float>(std::strtod(
        fmt::sprintf("%.2f", static_cast<double>(lines[i].commission)).c_str(), nullptr));
    EXPECT_EQ(read[i].commission, expected) << i;
  }
  EXPECT_EQ(read[1].commission, 1.0f);  // 1.005f is just below 1.005
  EXPECT_EQ(read.back().order_no, "42");
  OrderRecord settled = read[0];
  settled.pay_status = 3;
  // The identity of read[0] is found among the composed rows, so the save updates it rather than
  // adding a row.
  ASSERT_TRUE(table_.SaveDataToDB(2, {settled}));
  EXPECT_EQ(SelectAll(2).front().pay_status, 3);
  EXPECT_EQ(SelectAll(2).size(), lines.size());
}

TEST_F(OrderTableTest, ClearEmptiesTheTableAndFindsNothingToClearWithoutOne) {
  ASSERT_TRUE(table_.SaveDataToDB(1, {Line(1, 1), Line(2, 1)}));
  EXPECT_EQ(table_.CountOrders(1), 2);
  // Counting for an account without a table gives 0 instead of failing.
  EXPECT_EQ(table_.CountOrders(9), 0);  // no table
  int removed = -1;
  // The count of deleted rows is written through the pointer; it starts at -1 so a missing write
  // shows.
  EXPECT_TRUE(table_.ClearOrders(1, &removed));
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(table_.CountOrders(1), 0);
  EXPECT_TRUE(SelectAll().empty());
  // The emptied table still accepts saves.
  EXPECT_TRUE(table_.SaveDataToDB(1, {Line(3, 1)}));

  // An account that never stored anything has nothing to clear: no error.
  const size_t output_lines = output_.size();
  removed = -1;
  EXPECT_TRUE(table_.ClearOrders(9, &removed));
  EXPECT_EQ(removed, 0);
  // Nothing was logged for the missing table.
  EXPECT_EQ(output_.size(), output_lines) << LastOutput();
  EXPECT_EQ(SelectAll().size(), 1u);
}

TEST_F(OrderTableTest, OpenFailureIsReportedNotThrown) {
  // The folder does not exist, so SQLite cannot create the file.
  OrderTable missing_folder(folder_.File("no/such/folder/order.db"),
                            [this](const std::string& line) { output_.push_back(line); });
  std::vector<OrderRecord> lines;
  // Open failures come back as false plus a log line of the form "<method> error : NAME[code]:
  // text", not as exceptions.
  EXPECT_FALSE(missing_folder.SelectDataFromDB(1, lines, "0", "9"));
  EXPECT_EQ(LastOutput(),
            "SelectDataFromDB error : SQLITE_CANTOPEN[14]: unable to open database file\n");
  EXPECT_FALSE(missing_folder.SaveDataToDB(1, {Line(1, 1)}));
  EXPECT_EQ(LastOutput(),
            "SaveDataToDB error : SQLITE_CANTOPEN[14]: unable to open database file\n");
}

// Fails every SQLite call of a save in turn; each failed save must leave the
// table as it was, and the next clean save must store the batch exactly once.
TEST_F(OrderTableTest, FailedSaveLeavesTableUnchangedAtEveryPoint) {
  // The batch mixes an update of a known line, two new lines, and a repeat of Line(3, 1) with
  // status 14 that updates the row just inserted.
  const std::vector<OrderRecord> before = {Line(1, 1), Line(2, 1)};
  OrderRecord one_settled = before[0];
  one_settled.pay_status = 3;
  const std::vector<OrderRecord> batch = {one_settled, Line(3, 1), Line(4, 1), Line(3, 1, 14)};

  // The batch is saved once before expected_after is built; that file is then removed, so every
  // run below starts from an empty one.
  ASSERT_TRUE(table_.SaveDataToDB(1, batch));
  // The reference result: a clean save of before, then of batch, on a new file.
  const std::vector<std::string> expected_after = [&] {
    std::filesystem::remove(path_);
    EXPECT_TRUE(table_.SaveDataToDB(1, before));
    EXPECT_TRUE(table_.SaveDataToDB(1, batch));
    return Dump("orders_1");
  }();

  int failures = 0;
  // Call n fails the n-th SQLite call of the next save. The loop ends at the first n past the
  // save's last call, where nothing fails and the save succeeds.
  for (int call = 0;; ++call) {
    // Each round starts from a new file, so table and index creation are among the calls counted.
    std::filesystem::remove(path_);
    ASSERT_TRUE(table_.SaveDataToDB(1, before));
    const std::vector<std::string> dump_before = Dump("orders_1");
    table_.InjectFaultForTesting(call);
    if (table_.SaveDataToDB(1, batch)) break;
    ++failures;
    EXPECT_EQ(LastOutput(), "SaveDataToDB error : SQLITE_IOERR[10]: injected fault\n");
    // A failure at any call must leave the rows as they were before this save.
    EXPECT_EQ(Dump("orders_1"), dump_before) << "fault at call " << call;
    // The same instance must then save cleanly, storing the batch exactly once.
    ASSERT_TRUE(table_.SaveDataToDB(1, batch));
    EXPECT_EQ(Dump("orders_1"), expected_after) << "fault at call " << call;
  }
  // three creations, three preparations, begin, two steps per line, commit
  EXPECT_EQ(failures, 3 + 3 + 1 + 2 * static_cast<int>(batch.size()) + 1);
}

TEST_F(OrderTableTest, SqliteFailureMidBatchRollsBack) {
  ASSERT_TRUE(table_.SaveDataToDB(1, {Line(1, 1)}));
  {
    CppSQLite3DB db;
    db.open(path_);
    // The trigger aborts any insert of order_no 3, the third line of the batch below.
    db.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON orders_1 WHEN NEW.order_no=3 "
        "BEGIN SELECT RAISE(ABORT,'refused'); END");
  }
  const std::vector<std::string> before = Dump("orders_1");
  EXPECT_FALSE(table_.SaveDataToDB(1, {Line(1, 1, 14), Line(2, 1), Line(3, 1), Line(4, 1)}));
  EXPECT_EQ(LastOutput(), "SaveDataToDB error : SQLITE_CONSTRAINT[19]: refused\n");
  EXPECT_EQ(Dump("orders_1"), before);
  EXPECT_TRUE(table_.SaveDataToDB(1, {Line(2, 1)}));  // nothing left locked
}

// Makes a file unwritable for as long as it lives: by its mode, and for root
// (whom the mode does not stop) by the immutable flag where the file system
// has one.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : path_(path) {
    // Read-only for owner, group and others; write permission is added back when the object goes.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
    // For a non-root user the mode alone stops writes.
    if (geteuid() != 0) {
      read_only_ = true;
      return;
    }
    // For root the file counts as read-only only if setting the flag succeeded.
    immutable_ = SetImmutable(true);
    read_only_ = immutable_;
  }
  ~ReadOnlyFile() {
    // The flag is cleared before the mode is restored, so the file can be written and removed
    // again.
    if (immutable_) SetImmutable(false);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  bool read_only() const { return read_only_; }

 private:
  // Reads the inode flags, sets or clears only the immutable bit, and writes them back. It returns
  // false if the open or either ioctl fails; after a failed read, no write is tried.
  bool SetImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }

  std::string path_;
  bool immutable_ = false;
  bool read_only_ = false;
};

// An older version's file: no indexes, and here one that cannot get them.
TEST_F(OrderTableTest, ReadOnlyFileIsReadButNotWritten) {
  ASSERT_TRUE(table_.SaveDataToDB(1, {Line(1, 1)}));
  {
    CppSQLite3DB db;
    db.open(path_);
    // Without its indexes, a save would have to create them first, which a read-only file refuses.
    db.execute("drop index orders_1_identity; drop index orders_1_create_time");
  }
  const std::vector<std::string> before = Dump("orders_1");
  {
    ReadOnlyFile read_only(path_);
    if (!read_only.read_only()) GTEST_SKIP() << "cannot make a file read-only here";
    EXPECT_FALSE(table_.SaveDataToDB(1, {Line(1, 1, 14), Line(2, 1)}));
    EXPECT_EQ(LastOutput(),
              "SaveDataToDB error : SQLITE_READONLY[8]: attempt to write a readonly database\n");
    // Reading works on the read-only file without its indexes.
    EXPECT_EQ(SelectAll(), std::vector<OrderRecord>{Line(1, 1)});  // reading still works
  }
  // After the file is writable again, the rows are unchanged and a save succeeds.
  EXPECT_EQ(Dump("orders_1"), before);
  EXPECT_TRUE(table_.SaveDataToDB(1, {Line(2, 1)}));
}

// Batches of `size` lines tagged by cate_name, distinct per writer.
std::vector<OrderRecord> Batch(int writer, int batch, int size) {
  std::vector<OrderRecord> lines;
  for (int i = 0; i < size; ++i) {
    OrderRecord line = Line(writer * 1000000 + batch * 1000 + i, i % 3);
    line.cate_name = fmt::sprintf("w%db%d", writer, batch);
    lines.push_back(line);
  }
  return lines;
}

TEST_F(OrderTableTest, ConcurrentSavesAllLandAndAClearNeverSplitsABatch) {
  constexpr int kBatches = 12;
  constexpr int kSize = 200;
  for (bool with_clear : {false, true}) {
    std::filesystem::remove(path_);
    // The table exists before the threads start, so they never race to create it.
    ASSERT_TRUE(table_.SaveDataToDB(1, {}));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
      threads.emplace_back([&, writer] {
        for (int b = 0; b < kBatches; ++b) {
          // Failed calls are counted atomically and checked after the join.
          if (!table_.SaveDataToDB(1, Batch(writer, b, kSize))) ++failed;
          std::vector<OrderRecord> read;  // readers share the file too
          if (!table_.SelectDataFromDB(1, read, "2024", "2025")) ++failed;
        }
      });
    }
    if (with_clear) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          if (!table_.ClearOrders(1)) ++failed;
          std::this_thread::yield();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed, 0) << LastOutput();

    std::map<std::string, int> per_batch;
    for (const OrderRecord& line : SelectAll()) ++per_batch[line.cate_name];
    // Without clears, all 24 batches must be present; with clears, some may be gone.
    if (!with_clear) {
      EXPECT_EQ(per_batch.size(), 2u * kBatches);
    }
    // Whatever batch survives has all of its 200 lines: a clear never lands in the middle of a
    // save.
    for (const auto& [batch, count] : per_batch) EXPECT_EQ(count, kSize) << batch;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// What a save must leave behind: known identities get status and settlement
// time, others are appended with amounts as their two-decimal values.
void ModelSave(std::vector<OrderRecord>& model, const std::vector<OrderRecord>& batch) {
  for (const OrderRecord& line : batch) {
    bool known = false;
    // Every stored line with the same identity takes the new status and settlement time; other
    // fields stay.
    for (OrderRecord& stored : model) {
      if (stored.order_no == line.order_no && stored.item_id == line.item_id) {
        stored.pay_status = line.pay_status;
        stored.settle_time = line.settle_time;
        known = true;
      }
    }
    if (known) continue;
    OrderRecord stored = line;
    // New lines keep only the two-decimal value of each amount, as the table stores them; for
    // example 15.5f stays 15.5f.
    for (float* amount : {&stored.pay_fee, &stored.comm_rate, &stored.commission}) {
      *amount = static_cast<float>(
          std::strtod(fmt::sprintf("%.2f", static_cast<double>(*amount)).c_str(), nullptr));
    }
    model.push_back(stored);
  }
}

TEST_F(OrderTableTest, RandomBatchesMatchAModelInBothLayouts) {
  // A fixed seed makes every run draw the same batches.
  std::mt19937 random(77);
  // The repeated time gives rows that tie on create_time.
  const char* const kTimes[] = {"2024-03-01 10:00:00", "2024-03-01 10:00:00", "2024-03-02 08:30:00",
                                "2024-02-29 23:59:59"};
  const char* const kTexts[] = {"", "45", "0", "it's -- 中文", "\\"};
  for (int64_t user : {1, 2}) {
    if (user == 1) SelectAll(user);  // text-typed site and ad-zone ids; user 2 gets integers
    std::vector<OrderRecord> model;
    for (int round = 0; round < 15; ++round) {
      std::vector<OrderRecord> batch;
      for (int i = 0; i < 12; ++i) {
        // Order numbers 1..15 and items 0..1 give at most 30 identities, so lines repeat within a
        // batch and across rounds.
        OrderRecord line =
            Line(1 + random() % 15, random() % 2, 12 + random() % 3, kTimes[random() % 4]);
        line.settle_time = kTexts[random() % 2];
        line.title = kTexts[random() % 5];
        // Site and ad-zone ids are drawn only from the first three texts, which both layouts
        // store.
        line.site_id = kTexts[random() % 3];
        line.adzone_id = kTexts[random() % 3];
        // Dividing by 7 gives amounts with long fractions, so the two-decimal rounding is
        // exercised.
        line.pay_fee = static_cast<float>(random() % 100000) / 7.0f;
        batch.push_back(line);
      }
      ASSERT_TRUE(table_.SaveDataToDB(user, batch));
      ModelSave(model, batch);

      std::vector<OrderRecord> expected = model;  // the time index orders the rows
      // A stable sort keeps the model's insertion order among tied times, matching the rows read
      // back.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.create_time < b.create_time; });
      const std::vector<OrderRecord> stored = SelectAll(user);
      ASSERT_EQ(stored, expected) << "user " << user << " round " << round;
      const std::vector<OrderRecord> fetched = MergeOrderLines(batch, 9);
      // The two diff functions must agree on the stored and the merged lines.
      EXPECT_EQ(DiffOrderLines(stored, fetched), NestedDiff(stored, fetched));
    }
  }
}

// Files that are not a sound order table: each operation fails with the
// SQLite error at hand, a damaged file is recognised as such and kept byte
// for byte, and moving it aside lets a fresh table start.
TEST_F(OrderTableTest, DamagedFilesAreReportedKeptAndCanBeMovedAside) {
  const struct Case {
    std::string name;
    std::string content;  // of order.db
    bool damaged;
    std::string error;  // part of LastError()
  } cases[] = {
      {"garbage", std::string(8192, '\x5a'), true, "[26]: file is not a database"},
      {"text", "not a database\n", true, "[26]: file is not a database"},
      {"header of another format", "PK\x03\x04" + std::string(4092, '\0'), true,
       "[26]: file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.content; }
    std::vector<OrderRecord> lines;
    // The operations run in turn until one fails, and at least one must.
    EXPECT_FALSE(table_.SelectDataFromDB(1, lines, "0", "9") &&
                 table_.SaveDataToDB(1, {Line(2, 1)}) && table_.CheckWritable(1));
    EXPECT_NE(table_.LastError().find(c.error), std::string::npos) << table_.LastError();
    EXPECT_EQ(table_.LastErrorIsDamage(), c.damaged);
    std::string why;
    EXPECT_EQ(OrderFileIsDamaged(path_, &why), c.damaged);
    // Neither the failed operations nor the damage check change a single byte.
    EXPECT_EQ(ReadFileBytes(path_), c.content) << "a damaged file is never written";

    std::string error;
    // The file is renamed to a new path that is returned, leaving order.db free for a fresh table.
    std::optional<std::string> moved = MoveOrderFileAside(path_, "20261212-203000", &error);
    ASSERT_TRUE(moved) << error;
    EXPECT_EQ(ReadFileBytes(*moved), c.content);
    EXPECT_TRUE(table_.CheckWritable(1));
    EXPECT_TRUE(table_.SaveDataToDB(1, {Line(2, 1)}));
    EXPECT_EQ(SelectAll(), std::vector<OrderRecord>{Line(2, 1)});
    std::filesystem::remove(*moved);
  }
  // A name already taken is not overwritten.
  { std::ofstream(path_ + ".damaged-x", std::ios::binary) << "older"; }
  std::string error;
  // With ".damaged-x" already taken, the move picks ".damaged-x-2" and leaves the older file
  // untouched.
  EXPECT_EQ(MoveOrderFileAside(path_, "x", &error), path_ + ".damaged-x-2");
  EXPECT_EQ(ReadFileBytes(path_ + ".damaged-x"), "older");

  // A folder where the file should be, and a sound file, are no damage.
  std::filesystem::create_directory(path_);
  // A folder at the file's path cannot be opened as a database, yet it is not counted as damage.
  EXPECT_FALSE(table_.CheckWritable(1));
  EXPECT_FALSE(table_.LastErrorIsDamage());
  std::filesystem::remove(path_);
  // A missing file is not damaged either.
  EXPECT_FALSE(OrderFileIsDamaged(path_, nullptr));
  ASSERT_TRUE(table_.SaveDataToDB(1, {Line(1, 1)}));
  EXPECT_FALSE(OrderFileIsDamaged(path_, nullptr));
}

}  // namespace
}  // namespace velmora
