// The order table at the size of a busy account: 1000000 stored rows, 5000
// a day over 200 days. Saves of new lines in batches of 500 and the read of
// one day, each beside its naive counterpart on a copy of the same rows
// without indexes: text statements composed per line, a plain "begin;".
#include <benchmark/benchmark.h>
#include <fmt/printf.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/order_lines.h"
#include "store/cpp_sqlite3.h"
#include "store/order_table.h"

namespace velmora::bench {
namespace {

// Tables are named after this user id through OrderTableName.
constexpr int64_t kUser = 42;
constexpr int kDays = 200;
// 200 days of 5000 lines give the 1000000 bulk rows, with serials 0 to 999999.
constexpr int kLinesPerDay = 5000;
// Saves reach OrderTable in slices of at most 500 lines, so 20000 lines make 40 calls.
constexpr size_t kBatch = 500;

// This is the message sink for OrderTable; it drops every text.
void Discard(const std::string&) {}

// Leaves the table as files of older versions have it.
void DropIndexes(const std::string& path) {
  CppSQLite3DB db;
  db.open(path);
  db.execute(fmt::sprintf("drop index %s_identity; drop index %s_create_time",
                          OrderTableName(kUser), OrderTableName(kUser)));
}

// The save as it was: every statement composed as text, no index to find a line.
void NaiveSave(const std::string& path, const std::vector<OrderRecord>& lines) {
  const std::string table = OrderTableName(kUser);
  // For each line, a select by order_no and item_id picks between inserting all 18 columns and
  // updating only pay_status and settle_time.
  CppSQLite3DB db;
  db.open(path);
  // One transaction covers the whole call and is committed after the last line.
  db.execute("begin;");
  for (const OrderRecord& l : lines) {
    CppSQLite3Query found =
        db.query(fmt::sprintf("select order_no,item_id from %s where order_no=%s and item_id=%s",
                              table, l.order_no, l.item_id));
    if (found.eof()) {
      db.execute(fmt::sprintf(
          "insert into %s VALUES(%s,%s,%d,%d,'%s','%s','%s','%s','%s','%s',%.2f,%.2f,%.2f,'%s','%"
          "s','%s','%s','%s')",
          table, l.order_no, l.item_id, l.volume, l.pay_status, l.create_time, l.settle_time,
          l.cate_name, l.title, l.pic_url, l.shop_name, static_cast<double>(l.pay_fee),
          static_cast<double>(l.comm_rate), static_cast<double>(l.commission), l.site_id,
          l.site_name, l.adzone_id, l.adzone_name, l.pid));
    } else {
      CppSQLite3Query updated = db.query(
          fmt::sprintf("update %s set pay_status=%d,settle_time='%s' where order_no=%s and "
                       "item_id=%s",
                       table, l.pay_status, l.settle_time, l.order_no, l.item_id));
    }
    found.finalize();
  }
  db.execute("commit;");
}

void BulkInsert(const std::string& path, int64_t first_serial, int days) {
  CppSQLite3DB db;
  db.open(path);
  // One compiled statement with 18 placeholders is rebound for every row, all inside one
  // transaction.
  CppSQLite3Statement insert = db.compile_statement(fmt::sprintf(
      "insert into %s VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", OrderTableName(kUser)));
  // A fixed seed makes every build produce the same rows.
  std::mt19937_64 random(7);
  db.execute("begin;");
  int64_t serial = first_serial;
  for (int day = 0; day < days; ++day) {
    for (int i = 0; i < kLinesPerDay; ++i) {
      const OrderRecord l = MakeLine(serial++, day, random);
      const std::string texts[] = {
          l.order_no,  l.item_id, l.create_time, l.settle_time, l.cate_name,   l.title, l.pic_url,
          l.shop_name, l.site_id, l.site_name,   l.adzone_id,   l.adzone_name, l.pid};
      // texts[k] goes to column text_columns[k], so order_no goes to 1, item_id to 2, create_time
      // to 5 and pid to 18; columns 3 and 4 take volume and pay_status, and 11 to 13 take the
      // three money values as two-decimal text, matching NaiveSave's column order.
      const int text_columns[] = {1, 2, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18};
      for (int k = 0; k < 13; ++k) insert.bind(text_columns[k], std::string_view(texts[k]));
      insert.bind(3, l.volume);
      insert.bind(4, l.pay_status);
      insert.bind(11, std::string_view(fmt::sprintf("%.2f", static_cast<double>(l.pay_fee))));
      insert.bind(12, std::string_view(fmt::sprintf("%.2f", static_cast<double>(l.comm_rate))));
      insert.bind(13, std::string_view(fmt::sprintf("%.2f", static_cast<double>(l.commission))));
      insert.exec_dml();
    }
  }
  db.execute("commit;");
}

// Two copies of the same million rows, one with the table's indexes and one
// without; built once per run.
struct Files {
  Files() {
    folder = std::filesystem::temp_directory_path() /
             ("velmora_bench_store_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    plain = (folder / "plain.db").string();
    indexed = (folder / "indexed.db").string();
    // SaveDataToDB with no lines prepares the file's order table, which DropIndexes and BulkInsert
    // below need.
    OrderTable(plain, Discard).SaveDataToDB(kUser, {});
    DropIndexes(plain);
    BulkInsert(plain, 0, kDays);
    // The filled file is copied, and the empty save on the copy gives it back its indexes, so the
    // million rows are generated only once.
    std::filesystem::copy_file(plain, indexed);
    OrderTable(indexed, Discard).SaveDataToDB(kUser, {});
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  std::string plain;
  std::string indexed;
  // This starts just past the bulk serials, so new lines never reuse a bulk order number; serial
  // 1000000 gives order_no 3000000007919000000.
  int64_t next_serial = int64_t{kDays} * kLinesPerDay;
};

Files& TheFiles() {
  // The files are built on first use, which lies outside any timed section because every caller
  // asks for them before its loop; the folder is removed when the static is destroyed at exit.
  static Files files;
  return files;
}

std::vector<OrderRecord> NewLines(Files& files, size_t count) {
  // Seeding from next_serial makes each call's random fields differ; the lines fall on day 200,
  // which DayText writes as 2024-08-05, after every bulk day.
  std::mt19937_64 random(files.next_serial);
  std::vector<OrderRecord> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back(MakeLine(files.next_serial++, kDays, random));
  return lines;
}

void BM_SaveNewLines(benchmark::State& state) {
  Files& files = TheFiles();
  // The indexed file keeps every saved line, so each of the three iterations saves into a larger
  // table.
  OrderTable table(files.indexed, Discard);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<OrderRecord> lines = NewLines(files, state.range(0));
    state.ResumeTiming();
    for (size_t first = 0; first < lines.size(); first += kBatch) {
      const std::vector<OrderRecord> batch(lines.begin() + first,
                                           lines.begin() + std::min(lines.size(), first + kBatch));
      if (!table.SaveDataToDB(kUser, batch)) state.SkipWithError("save failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveNewLines)->Arg(20000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SaveNaive(benchmark::State& state) {
  Files& files = TheFiles();
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<OrderRecord> lines = NewLines(files, state.range(0));
    state.ResumeTiming();
    // These lines stay in the plain file but fall on day 200, outside the day the select
    // benchmarks read.
    NaiveSave(files.plain, lines);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveNaive)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SelectDay(benchmark::State& state) {
  OrderTable table(TheFiles().indexed, Discard);
  // kDays / 2 is day 100, which DayText writes as 2024-04-17; that day has 5000 bulk rows, and the
  // fixed-width time text lets the string range from 00:00:00 to 23:59:59 cover the whole day.
  const std::string day = DayText(kDays / 2);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<OrderRecord> lines;
    table.SelectDataFromDB(kUser, lines, day + " 00:00:00", day + " 23:59:59");
    found = lines.size();
  }
  state.counters["lines"] = static_cast<double>(found);
}
BENCHMARK(BM_SelectDay)->Unit(benchmark::kMillisecond);

void BM_SelectDayNoIndex(benchmark::State& state) {
  // The same day's select is run by hand on the index-free copy, which opens the file anew each
  // iteration and reads rows through ReadOrderRow.
  const std::string path = TheFiles().plain;
  const std::string day = DayText(kDays / 2);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<OrderRecord> lines;
    CppSQLite3DB db;
    db.open(path);
    for (CppSQLite3Query row =
             db.query(fmt::sprintf("select * from %s where create_time>='%s' and create_time<='%s'",
                                   OrderTableName(kUser), day + " 00:00:00", day + " 23:59:59"));
         !row.eof(); row.next()) {
      lines.push_back(ReadOrderRow(row));
    }
    found = lines.size();
  }
  state.counters["lines"] = static_cast<double>(found);
}
BENCHMARK(BM_SelectDayNoIndex)->Unit(benchmark::kMillisecond);

// For scale: both saves into a table that starts empty.
void BM_SaveIntoEmptyTable(benchmark::State& state) {
  Files& files = TheFiles();
  // range(1) picks the naive save; the argument pairs are 20000 lines for OrderTable and 2000 for
  // NaiveSave.
  const bool naive = state.range(1) != 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round writes a fresh file named by mode and round, for example empty_1_0.db for the
    // first naive round, so every save starts from an empty table.
    const std::string path =
        (files.folder / fmt::sprintf("empty_%d_%d.db", naive, round++)).string();
    OrderTable table(path, Discard);
    table.SaveDataToDB(kUser, {});
    // The naive path gets the index-free table, as on the plain file.
    if (naive) DropIndexes(path);
    const std::vector<OrderRecord> lines = NewLines(files, state.range(0));
    state.ResumeTiming();
    if (naive) {
      NaiveSave(path, lines);
    } else {
      for (size_t first = 0; first < lines.size(); first += kBatch) {
        const std::vector<OrderRecord> batch(
            lines.begin() + first, lines.begin() + std::min(lines.size(), first + kBatch));
        table.SaveDataToDB(kUser, batch);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveIntoEmptyTable)
    ->Args({20000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::bench

BENCHMARK_MAIN();
