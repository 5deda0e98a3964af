// One affiliate order line and the sequence operations that both sync paths
// apply between fetching and uploading: title clean-up, folding repeated
// lines of one order item, and picking out what is new or changed.
//
// Plain values and free functions: no shared state, safe to call from any
// thread on sequences that thread owns. Texts are UTF-8. Nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Identity of a line is (order_no, item_id), compared byte for byte; a change
// is a different pay_status. A new record has empty texts and zero numbers.
struct OrderRecord {
  std::string create_time;  // YYYY-MM-DD HH:MM:SS as the order API delivers it
  std::string shop_name;
  std::string cate_name;
  std::string item_id;  // decimal digits
  std::string title;
  std::string pic_url;
  std::string order_no;     // decimal digits
  std::string settle_time;  // empty while not settled
  int32_t pay_status = 0;   // see PayStatusLabel
  float pay_fee = 0;        // yuan
  float comm_rate = 0;      // percent
  float commission = 0;     // yuan
  int32_t volume = 0;
  std::string site_id;
  std::string site_name;
  std::string adzone_id;
  std::string adzone_name;
  std::string pid;  // "mm_<member>_<site_id>_<adzone_id>", set by MergeOrderLines

  // Every field equal (floats exactly); identity alone is compared elsewhere.
  friend bool operator==(const OrderRecord&, const OrderRecord&) = default;
};

// Removes from title and shop_name of every line each character that is not
// an ASCII letter or digit or in U+4E00..U+9FA5. Gives the same result as the
// character class applied to the UTF-16 form (characters outside the Basic
// Multilingual Plane go, as their surrogates would); bytes that are not valid
// UTF-8 go too.
void CleanOrderTexts(std::vector<OrderRecord>& lines);

// Folds lines of the same identity into the first of them: pay_fee and
// commission are summed as 32-bit floats in input order, volume as integers,
// every other field is the first line's. Each output line gets a fresh pid
// built from alimama_member_id, site_id and adzone_id. Output is one line per
// identity in order of first appearance. Takes the lines by value so callers
// that are done with them can move them in.
std::vector<OrderRecord> MergeOrderLines(std::vector<OrderRecord> lines, int64_t alimama_member_id);

// The fetched lines that are new or whose pay_status differs from the first
// stored line of the same identity, in fetched order. The first form copies
// them and leaves both inputs alone; the second takes over `fetched` and
// returns it with the other lines removed.
std::vector<OrderRecord> DiffOrderLines(const std::vector<OrderRecord>& stored,
                                        const std::vector<OrderRecord>& fetched);
std::vector<OrderRecord> DiffOrderLines(const std::vector<OrderRecord>& stored,
                                        std::vector<OrderRecord>&& fetched);

// The label the report shows for a payment state code ("未知(%d)" for codes
// this system does not name).
std::string PayStatusLabel(int32_t pay_status);

}  // namespace velmora
