/*
 * Checks uploaded order JSON into PartnerLine values and keeps them in one SQLite table with a row
 * for each distinct version of each (account, order_no, item_id) line. ParseUploadedOrders drives
 * a table of member descriptions through ReadMember, so each member's type check and target field
 * live in one place. Store compares each line with that line's highest stored version inside one
 * IMMEDIATE transaction and either bumps its receive counters or inserts the next version. The
 * read methods select the highest version per line with a correlated subquery, and ReadRow decodes
 * rows by kColumns' fixed column order. Every PartnerStore method holds mutex_ for its whole run,
 * including the life of its Statements.
 */
#include "sandbox/partner_store.h"

#include <cmath>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sqlite3.h>

#include "sandbox/sandbox_clock.h"

namespace velmora {
namespace {

// Only ASCII 0-9 count: "0012" passes while "-1", "+1", "1.0" and " 1" fail; an empty text returns
// allow_empty.
bool IsDigits(const std::string& text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Validity is whatever ParseBeijingTime accepts; the parsed seconds are discarded.
bool IsTimeText(const std::string& text) {
  int64_t ignored;
  return ParseBeijingTime(text, &ignored);
}

// Picks the check ReadMember applies and where the value lands: the five text kinds write through
// Member::text, kAmount through Member::amount, while kStatus and kCount write pay_status and
// volume directly.
enum class Kind { kText, kDigits, kDigitsOrEmpty, kTime, kTimeOrEmpty, kStatus, kCount, kAmount };

// In kMembers each text kind sets text, each amount sets only amount, and kStatus and kCount leave
// both null, so ReadMember dereferences only the pointer its kind sets.
struct Member {
  const char* key;
  Kind kind;
  std::string PartnerLine::*text = nullptr;  // where a text kind is stored
  double PartnerLine::*amount = nullptr;     // where an amount is stored
};

// The eighteen members of an upload line, in the order clients write them.
constexpr Member kMembers[] = {
    {"create_time", Kind::kTime, &PartnerLine::create_time},
    {"shop_name", Kind::kText, &PartnerLine::shop_name},
    {"cate_name", Kind::kText, &PartnerLine::cate_name},
    {"item_id", Kind::kDigits, &PartnerLine::item_id},
    {"title", Kind::kText, &PartnerLine::title},
    {"pic_url", Kind::kText, &PartnerLine::pic_url},
    {"order_no", Kind::kDigits, &PartnerLine::order_no},
    {"settle_time", Kind::kTimeOrEmpty, &PartnerLine::settle_time},
    {"pay_status", Kind::kStatus},
    {"pay_fee", Kind::kAmount, nullptr, &PartnerLine::pay_fee},
    {"commission", Kind::kAmount, nullptr, &PartnerLine::commission},
    {"volume", Kind::kCount},
    {"comm_rate", Kind::kAmount, nullptr, &PartnerLine::comm_rate},
    {"site_id", Kind::kDigitsOrEmpty, &PartnerLine::site_id},
    {"site_name", Kind::kText, &PartnerLine::site_name},
    {"adzone_id", Kind::kDigitsOrEmpty, &PartnerLine::adzone_id},
    {"adzone_name", Kind::kText, &PartnerLine::adzone_name},
    {"pid", Kind::kText, &PartnerLine::pid},
};
// Sizes the per-object seen flags in ParseUploadedOrders, indexed like kMembers.
constexpr int kMemberCount = static_cast<int>(std::size(kMembers));

// Checks one member value and stores it; returns an error text or empty.
std::string ReadMember(const Member& member, const rapidjson::Value& value, PartnerLine* line) {
  // All text kinds share one branch: a JSON string is required, then the digit or time rule for
  // that kind, then the store.
  switch (member.kind) {
    case Kind::kText:
    case Kind::kDigits:
    case Kind::kDigitsOrEmpty:
    case Kind::kTime:
    case Kind::kTimeOrEmpty: {
      if (!value.IsString()) return fmt::format("{}不是文本", member.key);
      // Built with the explicit length, so a string containing an escaped NUL keeps all its bytes.
      std::string text(value.GetString(), value.GetStringLength());
      if ((member.kind == Kind::kDigits || member.kind == Kind::kDigitsOrEmpty) &&
          !IsDigits(text, member.kind == Kind::kDigitsOrEmpty)) {
        return fmt::format("{}不是数字编号", member.key);
      }
      // An empty text is skipped only for kTimeOrEmpty, so settle_time may be "" for an unsettled
      // line while create_time must always be a valid time.
      if ((member.kind == Kind::kTime || (member.kind == Kind::kTimeOrEmpty && !text.empty())) &&
          !IsTimeText(text)) {
        return fmt::format("{}时间格式错误", member.key);
      }
      line->*member.text = std::move(text);
      return {};
    }
    case Kind::kStatus:
    case Kind::kCount: {
      // IsInt is false for 12.0 and for integers outside int range, so a status or volume written
      // as a float is rejected.
      if (!value.IsInt()) return fmt::format("{}不是整数", member.key);
      const int v = value.GetInt();
      if (member.kind == Kind::kStatus) {
        // The accepted set is the same four codes as kOrderStatusSettled, Paid, Invalid and
        // Succeeded in order_generator.h.
        if (v != 3 && v != 12 && v != 13 && v != 14) return fmt::format("pay_status值{}无效", v);
        line->pay_status = v;
      } else {
        // Zero is allowed; only negative volumes are refused.
        if (v < 0) return "volume不能为负数";
        line->volume = v;
      }
      return {};
    }
    case Kind::kAmount: {
      // IsNumber accepts integer JSON too, so "pay_fee": 10 reads as 10.0; any non-finite value is
      // refused.
      if (!value.IsNumber() || !std::isfinite(value.GetDouble())) {
        return fmt::format("{}不是数值", member.key);
      }
      line->*member.amount = value.GetDouble();
      return {};
    }
  }
  return {};
}

// RAII statement; the store holds the mutex while one lives.
class Statement {
 public:
  // On a prepare failure ok_ is false and callers return before stepping; finalizing a null
  // statement in the destructor is a no-op in SQLite.
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as format results may die
    // right after Bind; the explicit size keeps embedded NULs.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // Callers cast int values to int64_t so this overload, not the double one, is chosen.
  void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
  // A SQL NULL column reads as an empty string; the length is taken after the text call so the
  // copy matches the returned bytes.
  std::string Text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// This order is the contract shared by ReadRow's column indexes and Store's insert bindings ?1 to
// ?23; adding or moving a column means changing all three together.
constexpr const char* kColumns =
    "create_time, shop_name, cate_name, item_id, title, pic_url, order_no, settle_time, "
    "pay_status, pay_fee, commission, volume, comm_rate, site_id, site_name, adzone_id, "
    "adzone_name, pid, user_id, version, times_received, first_received, last_received";

// Each index is the column's position in kColumns, e.g. 18 is user_id and 22 last_received.
PartnerLine ReadRow(const Statement& s) {
  PartnerLine line;
  sqlite3_stmt* st = s.get();
  line.create_time = s.Text(0);
  line.shop_name = s.Text(1);
  line.cate_name = s.Text(2);
  line.item_id = s.Text(3);
  line.title = s.Text(4);
  line.pic_url = s.Text(5);
  line.order_no = s.Text(6);
  line.settle_time = s.Text(7);
  line.pay_status = sqlite3_column_int(st, 8);
  line.pay_fee = sqlite3_column_double(st, 9);
  line.commission = sqlite3_column_double(st, 10);
  line.volume = sqlite3_column_int(st, 11);
  line.comm_rate = sqlite3_column_double(st, 12);
  line.site_id = s.Text(13);
  line.site_name = s.Text(14);
  line.adzone_id = s.Text(15);
  line.adzone_name = s.Text(16);
  line.pid = s.Text(17);
  line.user_id = sqlite3_column_int64(st, 18);
  line.version = sqlite3_column_int(st, 19);
  line.times_received = sqlite3_column_int(st, 20);
  line.first_received = s.Text(21);
  line.last_received = s.Text(22);
  return line;
}

// Compares every uploaded member except order_no and item_id, which the lookup already matched,
// and none of the store's counters. Doubles compare exactly, so 10 and 10.00 are equal but a
// commission off by one rounding step counts as a change and makes a new version.
bool SameContent(const PartnerLine& a, const PartnerLine& b) {
  return a.create_time == b.create_time && a.shop_name == b.shop_name &&
         a.cate_name == b.cate_name && a.title == b.title && a.pic_url == b.pic_url &&
         a.settle_time == b.settle_time && a.pay_status == b.pay_status && a.pay_fee == b.pay_fee &&
         a.commission == b.commission && a.volume == b.volume && a.comm_rate == b.comm_rate &&
         a.site_id == b.site_id && a.site_name == b.site_name && a.adzone_id == b.adzone_id &&
         a.adzone_name == b.adzone_name && a.pid == b.pid;
}

}  // namespace

// Encoding validation rejects invalid UTF-8, and full precision keeps amounts exactly as written.
bool ParseUploadedOrders(std::string_view json, std::vector<PartnerLine>* lines,
                         std::string* error) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(
      json.data(), json.size());
  if (doc.HasParseError()) {
    *error = fmt::format("订单数据不是有效的JSON：{}（位置{}）",
                         rapidjson::GetParseError_En(doc.GetParseError()), doc.GetErrorOffset());
    return false;
  }
  if (!doc.IsArray()) {
    *error = "订单数据不是JSON数组";
    return false;
  }
  // The output is cleared only once the text is a JSON array; on a later failure it holds the
  // lines accepted before the bad one.
  lines->clear();
  lines->reserve(doc.Size());
  int index = 0;
  for (const rapidjson::Value& item : doc.GetArray()) {
    // Counted from 1 so error texts name lines as a person counts them.
    ++index;
    if (!item.IsObject()) {
      *error = fmt::format("第{}条订单不是JSON对象", index);
      return false;
    }
    PartnerLine line;
    bool seen[kMemberCount] = {};
    for (const auto& m : item.GetObject()) {
      const std::string_view key(m.name.GetString(), m.name.GetStringLength());
      int found = -1;
      // Names are matched against kMembers by linear scan; with unique keys at most one index
      // matches.
      for (int i = 0; i < kMemberCount; ++i) {
        if (key == kMembers[i].key) found = i;
      }
      // rapidjson keeps repeated keys as separate members, so a second "title" in one object
      // reaches this check and is refused rather than silently overriding the first.
      if (found < 0 || seen[found]) {
        *error = fmt::format("第{}条订单{}字段{}", index, found < 0 ? "含有未知" : "重复",
                             std::string(key));
        return false;
      }
      seen[found] = true;
      if (std::string reason = ReadMember(kMembers[found], m.value, &line); !reason.empty()) {
        *error = fmt::format("第{}条订单{}", index, reason);
        return false;
      }
    }
    // Missing members can only be seen after every present one has been read, so type errors are
    // reported before missing ones.
    for (int i = 0; i < kMemberCount; ++i) {
      if (!seen[i]) {
        *error = fmt::format("第{}条订单缺少字段{}", index, kMembers[i].key);
        return false;
      }
    }
    lines->push_back(std::move(line));
  }
  return true;
}

PartnerStore::~PartnerStore() {
  if (db_ != nullptr) sqlite3_close(db_);
}

// Closing any earlier handle first lets Open be called again to switch files. sqlite3_open can
// return a handle even on failure, so it is closed too; a null handle means it could not allocate
// one.
bool PartnerStore::Open(const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    *error = fmt::format("cannot open {}: {}", path, db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Waits up to 10 seconds for another connection's lock on the same file before reporting busy.
  sqlite3_busy_timeout(db_, 10000);
  // The primary key includes version, so each distinct content of a line is its own row and
  // earlier versions are never overwritten.
  const char* schema =
      "CREATE TABLE IF NOT EXISTS partner_lines ("
      " user_id INTEGER NOT NULL, order_no TEXT NOT NULL, item_id TEXT NOT NULL,"
      " version INTEGER NOT NULL, times_received INTEGER NOT NULL,"
      " first_received TEXT NOT NULL, last_received TEXT NOT NULL,"
      " create_time TEXT, shop_name TEXT, cate_name TEXT, title TEXT, pic_url TEXT,"
      " settle_time TEXT, pay_status INTEGER, pay_fee REAL, commission REAL, volume INTEGER,"
      " comm_rate REAL, site_id TEXT, site_name TEXT, adzone_id TEXT, adzone_name TEXT, pid TEXT,"
      " PRIMARY KEY (user_id, order_no, item_id, version));";
  char* message = nullptr;
  if (sqlite3_exec(db_, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = fmt::format("cannot create the schema in {}: {}", path, message ? message : "?");
    sqlite3_free(message);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

bool PartnerStore::Store(int64_t user_id, const std::vector<PartnerLine>& lines,
                         const std::string& received_at, int* new_versions, std::string* error) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) {
    *error = "partner database is not open";
    return false;
  }
  // The message is read before ROLLBACK so it describes the failing call; rolling back means a
  // failed upload leaves no partial set of versions.
  auto fail = [&](const char* what) {
    *error = fmt::format("{}: {}", what, sqlite3_errmsg(db_));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  // IMMEDIATE takes the write lock up front, so no other connection can add a version between this
  // loop's read of the latest version and its insert of the next.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail("cannot begin");
  }
  int changed = 0;
  {
    Statement latest(db_, fmt::format("SELECT {} FROM partner_lines WHERE user_id=?1 AND "
                                      "order_no=?2 AND item_id=?3 ORDER BY version DESC LIMIT 1",
                                      kColumns)
                              .c_str());
    Statement bump(db_,
                   "UPDATE partner_lines SET times_received=times_received+1, last_received=?5 "
                   "WHERE user_id=?1 AND order_no=?2 AND item_id=?3 AND version=?4");
    Statement insert(db_, fmt::format("INSERT INTO partner_lines ({}) VALUES (?1,?2,?3,?4,?5,?6,"
                                      "?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,"
                                      "?22,?23)",
                                      kColumns)
                              .c_str());
    if (!latest.ok() || !bump.ok() || !insert.ok()) return fail("cannot prepare");
    for (const PartnerLine& line : lines) {
      // Resetting before each rebind reuses the prepared statements; the new values replace the
      // previous line's bindings.
      sqlite3_reset(latest.get());
      latest.Bind(1, user_id);
      latest.Bind(2, line.order_no);
      latest.Bind(3, line.item_id);
      // Stays 0 when the line is unknown, so the insert below writes version 1.
      int version = 0;
      const int step = sqlite3_step(latest.get());
      if (step == SQLITE_ROW) {
        const PartnerLine previous = ReadRow(latest);
        version = previous.version;
        // An identical re-send only bumps the latest row. Because reads see this transaction's own
        // inserts, a line repeated within one upload is inserted once and then bumped.
        if (SameContent(previous, line)) {
          sqlite3_reset(bump.get());
          bump.Bind(1, user_id);
          bump.Bind(2, line.order_no);
          bump.Bind(3, line.item_id);
          bump.Bind(4, static_cast<int64_t>(version));
          bump.Bind(5, received_at);
          if (sqlite3_step(bump.get()) != SQLITE_DONE) return fail("cannot update");
          continue;
        }
      } else if (step != SQLITE_DONE) {
        return fail("cannot read");
      }
      sqlite3_reset(insert.get());
      insert.Bind(1, line.create_time);
      insert.Bind(2, line.shop_name);
      insert.Bind(3, line.cate_name);
      insert.Bind(4, line.item_id);
      insert.Bind(5, line.title);
      insert.Bind(6, line.pic_url);
      insert.Bind(7, line.order_no);
      insert.Bind(8, line.settle_time);
      insert.Bind(9, static_cast<int64_t>(line.pay_status));
      insert.Bind(10, line.pay_fee);
      insert.Bind(11, line.commission);
      insert.Bind(12, static_cast<int64_t>(line.volume));
      insert.Bind(13, line.comm_rate);
      insert.Bind(14, line.site_id);
      insert.Bind(15, line.site_name);
      insert.Bind(16, line.adzone_id);
      insert.Bind(17, line.adzone_name);
      insert.Bind(18, line.pid);
      insert.Bind(19, user_id);
      // Example: a line stored as version 2 comes back with a new pay_status, so it is inserted as
      // version 3 with times_received 1 and both receive times set to received_at.
      insert.Bind(20, static_cast<int64_t>(version + 1));
      insert.Bind(21, static_cast<int64_t>(1));
      insert.Bind(22, received_at);
      insert.Bind(23, received_at);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail("cannot insert");
      ++changed;
    }
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail("cannot commit");
  }
  // Written only on success, so on failure the caller's value is left untouched.
  if (new_versions != nullptr) *new_versions = changed;
  return true;
}

namespace {

// The latest version of each line of account ?1, in the given order.
std::string LatestQuery(const char* order) {
  // The correlated subquery keeps, for each (order_no, item_id) of the account, only the row
  // holding that line's highest version.
  return fmt::format(
      "SELECT {} FROM partner_lines p WHERE user_id=?1 AND version="
      "(SELECT MAX(version) FROM partner_lines q WHERE q.user_id=p.user_id "
      "AND q.order_no=p.order_no AND q.item_id=p.item_id) ORDER BY {}",
      kColumns, order);
}

}  // namespace

std::vector<PartnerLine> PartnerStore::Latest(int64_t user_id) const {
  std::lock_guard lock(mutex_);
  std::vector<PartnerLine> result;
  if (db_ == nullptr) return result;
  // Reuses the shared latest-version query with a stable create time, order, item ordering.
  Statement s(db_, LatestQuery("create_time, order_no, item_id").c_str());
  if (!s.ok()) return result;
  s.Bind(1, user_id);
  while (sqlite3_step(s.get()) == SQLITE_ROW) result.push_back(ReadRow(s));
  return result;
}

std::vector<PartnerLine> PartnerStore::LatestPage(int64_t user_id, int offset, int limit,
                                                  int* total) const {
  std::lock_guard lock(mutex_);
  std::vector<PartnerLine> result;
  *total = 0;
  if (db_ == nullptr) return result;
  // Store gives the first row of every line version 1, so counting version-1 rows counts the
  // account's distinct lines without the subquery.
  Statement count(db_, "SELECT COUNT(*) FROM partner_lines WHERE user_id=?1 AND version=1");
  if (!count.ok()) return result;
  count.Bind(1, user_id);
  if (sqlite3_step(count.get()) == SQLITE_ROW) *total = sqlite3_column_int(count.get(), 0);
  // Later sort keys break ties between lines received in the same upload, so pages do not overlap
  // or skip rows.
  Statement s(db_, (LatestQuery("last_received DESC, create_time DESC, order_no DESC, item_id "
                                "DESC") +
                    " LIMIT ?2 OFFSET ?3")
                       .c_str());
  if (!s.ok()) return result;
  s.Bind(1, user_id);
  s.Bind(2, static_cast<int64_t>(limit));
  s.Bind(3, static_cast<int64_t>(offset));
  while (sqlite3_step(s.get()) == SQLITE_ROW) result.push_back(ReadRow(s));
  return result;
}

std::vector<PartnerLine> PartnerStore::Versions(int64_t user_id, const std::string& order_no,
                                                const std::string& item_id) const {
  std::lock_guard lock(mutex_);
  std::vector<PartnerLine> result;
  if (db_ == nullptr) return result;
  // Ascending version order lists the line's history from first receipt to the current content.
  Statement s(db_, fmt::format("SELECT {} FROM partner_lines WHERE user_id=?1 AND order_no=?2 "
                               "AND item_id=?3 ORDER BY version",
                               kColumns)
                       .c_str());
  if (!s.ok()) return result;
  s.Bind(1, user_id);
  s.Bind(2, order_no);
  s.Bind(3, item_id);
  while (sqlite3_step(s.get()) == SQLITE_ROW) result.push_back(ReadRow(s));
  return result;
}

std::vector<PartnerStore::AccountSummary> PartnerStore::Accounts() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountSummary> result;
  if (db_ == nullptr) return result;
  // Lines are counted as distinct order_no/item_id pairs; with the digit-only ids the upload
  // parser requires, the '/' keeps two different pairs from joining into the same text. COUNT(*)
  // counts every version row.
  Statement s(db_,
              "SELECT user_id, COUNT(DISTINCT order_no || '/' || item_id), COUNT(*) "
              "FROM partner_lines GROUP BY user_id ORDER BY user_id");
  if (!s.ok()) return result;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    result.push_back({sqlite3_column_int64(s.get(), 0), sqlite3_column_int(s.get(), 1),
                      sqlite3_column_int(s.get(), 2)});
  }
  return result;
}

}  // namespace velmora
