// The partner distribution system's side of the order upload: the strict
// reader of an uploaded orders array and the SQLite database of what it
// accepted.
//
// Lines are kept by account, order number and item id. Every distinct
// version received is kept (version 1, 2, ...); a re-sent identical line only
// bumps times_received of its latest version.
//
// PartnerStore is thread-safe (one connection behind a mutex). Failures are
// returned as false with a reason; nothing throws.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace velmora {

// One order line as the upload carries it, plus what the store adds.
struct PartnerLine {
  std::string create_time;
  std::string shop_name;
  std::string cate_name;
  std::string item_id;
  std::string title;
  std::string pic_url;
  std::string order_no;
  std::string settle_time;
  int pay_status = 0;
  double pay_fee = 0;
  double commission = 0;
  int volume = 0;
  double comm_rate = 0;
  std::string site_id;
  std::string site_name;
  std::string adzone_id;
  std::string adzone_name;
  std::string pid;
  // Filled by the store.
  int64_t user_id = 0;
  int version = 0;
  int times_received = 0;
  std::string first_received;  // Beijing time texts of the sandbox clock
  std::string last_received;
};

// Reads the orders array of an upload: UTF-8 JSON, an array of objects with
// exactly the eighteen members of an upload line, each of its type (texts,
// digit texts for the ids, time texts, integer status and volume, numbers
// for the amounts). Returns false with a Chinese reason naming the first bad
// line (counted from 1).
bool ParseUploadedOrders(std::string_view json, std::vector<PartnerLine>* lines,
                         std::string* error);

class PartnerStore {
 public:
  PartnerStore() = default;
  ~PartnerStore();
  PartnerStore(const PartnerStore&) = delete;
  PartnerStore& operator=(const PartnerStore&) = delete;

  // Opens or creates the database at path (":memory:" keeps it in memory).
  bool Open(const std::string& path, std::string* error);

  // Stores the lines of one accepted upload in one transaction; *new_versions
  // (optional) receives how many lines were new or changed.
  bool Store(int64_t user_id, const std::vector<PartnerLine>& lines, const std::string& received_at,
             int* new_versions, std::string* error);

  // The latest version of every line of the account, by create time, order, item.
  std::vector<PartnerLine> Latest(int64_t user_id) const;
  // One page of the latest versions, the most recently received first (then
  // the newest created): lines [offset, offset + limit) of that order, with
  // *total the account's number of lines.
  std::vector<PartnerLine> LatestPage(int64_t user_id, int offset, int limit, int* total) const;
  // Every version of one line, oldest first.
  std::vector<PartnerLine> Versions(int64_t user_id, const std::string& order_no,
                                    const std::string& item_id) const;
  struct AccountSummary {
    int64_t user_id = 0;
    int lines = 0;     // distinct order lines
    int versions = 0;  // versions kept
  };
  std::vector<AccountSummary> Accounts() const;

 private:
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace velmora
