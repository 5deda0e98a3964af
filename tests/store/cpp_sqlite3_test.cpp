/*
 * Tests the CppSQLite3 wrapper against a real SQLite file in a temporary folder. Every exception
 * carries a numeric code and a message shaped as NAME[code]: text. Errors raised by the wrapper
 * itself use code 1000, while errors from SQLite keep SQLite's own code and message. Queries read
 * NULL as zero or empty text, and a compiled statement can be rebound and run again.
 */
#include "store/cpp_sqlite3.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace velmora {
namespace {

// Runs `action` and returns the text of the exception it throws.
std::string ErrorOf(const std::function<void()>& action, int expected_code) {
  try {
    action();
  } catch (const CppSQLite3Exception& e) {
    // The code is checked here and the text is returned, so one call checks both.
    EXPECT_EQ(e.error_code(), expected_code);
    return e.error_message();
  }
  // If the action returns normally, the test fails and the empty result also fails the caller's
  // comparison.
  ADD_FAILURE() << "no exception";
  return "";
}

TEST(CppSQLite3ExceptionTest, NamesCodes) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "SQLITE_OK"},          {1, "SQLITE_ERROR"},   {5, "SQLITE_BUSY"},
               {8, "SQLITE_READONLY"},    {25, "SQLITE_RANGE"},  {26, "UNKNOWN_ERROR"},
               {-1, "UNKNOWN_ERROR"},     {100, "SQLITE_ROW"},   {101, "SQLITE_DONE"},
               {1000, "CPPSQLITE_ERROR"}, {266, "UNKNOWN_ERROR"}};
  // Codes outside the named set map to UNKNOWN_ERROR, as the cases 26, -1 and the extended code
  // 266 show.
  for (const auto& c : cases) {
    EXPECT_STREQ(CppSQLite3Exception::ErrorCodeName(c.code), c.name) << c.code;
  }
  const CppSQLite3Exception original(26, "odd");
  // The message belongs to each object: a copy keeps it, and a later assignment replaces it in the
  // copy only.
  CppSQLite3Exception copy = original;
  EXPECT_STREQ(copy.error_message(), "UNKNOWN_ERROR[26]: odd");
  // A null text leaves nothing after the colon and space.
  copy = CppSQLite3Exception(5, nullptr);
  EXPECT_STREQ(copy.error_message(), "SQLITE_BUSY[5]: ");
  EXPECT_STREQ(original.error_message(), "UNKNOWN_ERROR[26]: odd");
}

TEST(CppSQLite3DBTest, WrapperErrorsCarryCode1000) {
  CppSQLite3DB closed;
  EXPECT_EQ(ErrorOf([&] { closed.execute("select 1"); }, 1000),
            "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(ErrorOf([&] { closed.query("select 1"); }, 1000),
            "CPPSQLITE_ERROR[1000]: Database not open");
  closed.close();  // closing a closed connection does nothing

  // A default-constructed query has no prepared statement: it reports eof, yet reading or
  // advancing it throws.
  CppSQLite3Query none;
  EXPECT_TRUE(none.eof());
  EXPECT_EQ(ErrorOf([&] { none.next(); }, 1000),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  EXPECT_EQ(ErrorOf([&] { none.get_int(0); }, 1000),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");

  TempDir folder;
  CppSQLite3DB db;
  db.open(folder.File("t.db"));
  CppSQLite3Query row = db.query("select 1, 2");
  // Only 0 and 1 are valid for the two columns of select 1, 2, so both -1 and 2 are rejected.
  for (int index : {-1, 2}) {
    EXPECT_EQ(ErrorOf([&] { row.get_string(index); }, 1000),
              "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  }
  EXPECT_EQ(row.get_int(1), 2);
}

TEST(CppSQLite3DBTest, SqliteErrorsCarrySqlitesCodeAndMessage) {
  TempDir folder;
  CppSQLite3DB db;
  db.open(folder.File("t.db"));
  EXPECT_EQ(ErrorOf([&] { db.execute("select * from missing"); }, 1),
            "SQLITE_ERROR[1]: no such table: missing");
  EXPECT_EQ(ErrorOf([&] { db.query("select * from missing"); }, 1),
            "SQLITE_ERROR[1]: no such table: missing");
  db.execute("create table t (a INT unique)");
  CppSQLite3Statement insert = db.compile_statement("insert into t values(?)");
  insert.bind(1, 1);
  EXPECT_EQ(insert.exec_dml(), 1);
  // The second run reuses the bound value 1 and trips the unique column, with SQLite's code 19 and
  // text.
  EXPECT_EQ(ErrorOf([&] { insert.exec_dml(); }, 19),
            "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.a");
}

TEST(CppSQLite3DBTest, ReadsNullsAsZeroOrEmptyAndEmptyResultsAtEof) {
  TempDir folder;
  CppSQLite3DB db;
  db.open(folder.File("t.db"));
  // Both statements run, and the result is 1, the one row the insert changed.
  EXPECT_EQ(db.execute("create table t (a INT, b BIGINT, c FLOAT, d TEXT); insert into t "
                       "values(NULL,NULL,NULL,NULL)"),
            1);
  CppSQLite3Query row = db.query("select * from t");
  ASSERT_FALSE(row.eof());
  EXPECT_EQ(row.num_fields(), 4);
  // 5 is SQLite's storage class for NULL; the typed getters still give 0, 0 and 0.0, and empty
  // text.
  EXPECT_EQ(row.field_type(0), 5);
  EXPECT_EQ(row.get_int(0), 0);
  EXPECT_EQ(row.get_int64(1), 0);
  EXPECT_EQ(row.get_float(2), 0.0);
  EXPECT_EQ(row.get_string(3), "");
  row.next();
  EXPECT_TRUE(row.eof());
  row.finalize();

  // A query with no matching row is at eof at once.
  EXPECT_TRUE(db.query("select * from t where a=1").eof());
}

TEST(CppSQLite3DBTest, StatementRunsAgainWithNewValues) {
  TempDir folder;
  CppSQLite3DB db;
  db.open(folder.File("t.db"));
  db.execute("create table t (a BIGINT, b TEXT)");
  CppSQLite3Statement insert = db.compile_statement("insert into t values(?,?)");
  const std::string texts[] = {"it's", "a\\b -- c", "中文"};
  for (int64_t i = 0; i < 3; ++i) {
    // Ids start at 1<<40 = 1099511627776 so that they need 64 bits; the loop stores ...776, ...777
    // and ...778, rebinding both parameters for each line.
    insert.bind(1, i + (int64_t{1} << 40));
    insert.bind(2, std::string_view(texts[i]));
    insert.exec_dml();
  }
  CppSQLite3Statement select = db.compile_statement("select b from t where a>=? order by a");
  // Binding 1099511627777 skips only the first line, so the second and third texts come back in id
  // order.
  select.bind(1, (int64_t{1} << 40) + 1);
  CppSQLite3Query rows = select.exec_query();
  std::string seen;
  for (; !rows.eof(); rows.next()) seen += rows.get_string(0) + "|";
  EXPECT_EQ(seen, "a\\b -- c|中文|");
  // The expanded text shows the statement with its current binding written in.
  EXPECT_EQ(select.expanded_sql(), "select b from t where a>=1099511627777 order by a");
}

}  // namespace
}  // namespace velmora
