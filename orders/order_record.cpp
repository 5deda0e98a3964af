#include "orders/order_record.h"

#include <functional>
#include <string_view>
#include <utility>

#include "platform/utf8.h"

namespace velmora {
namespace {

bool IsAsciiAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Compacts `text` in place; no allocation. Bytes that do not form a valid
// character are dropped like any other character outside the class.
void KeepWordCharacters(std::string& text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char character = DecodeUtf8(std::string_view(text).substr(i));
    const char32_t c = character.code_point;
    if (IsAsciiAlnum(c) || (c >= 0x4E00 && c <= 0x9FA5)) {
      for (size_t k = 0; k < character.length; ++k) text[out++] = text[i + k];
    }
    i += character.length;
  }
  text.resize(out);
}

// Identities are nearly always decimal texts of up to 19 digits; those are
// kept in the index itself as numbers plus lengths ("0123" and "123" stay
// apart), so a look-up touches one slot instead of the line and its heap
// text. Other texts fall back to comparing the lines.
struct IdentityKey {
  static constexpr uint16_t kUnpacked = UINT16_MAX;
  uint64_t order_no = 0;  // the text hash, for unpacked identities
  uint64_t item_id = 0;
  uint16_t lengths = kUnpacked;  // order_no length | item_id length << 8
  uint64_t hash = 0;
};

bool PackDigits(std::string_view text, uint64_t& value) {
  if (text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ull;
  value ^= value >> 33;
  return value;
}

IdentityKey KeyOf(const OrderRecord& line) {
  IdentityKey key;
  if (PackDigits(line.order_no, key.order_no) && PackDigits(line.item_id, key.item_id)) {
    key.lengths = static_cast<uint16_t>(line.order_no.size() | line.item_id.size() << 8);
    key.hash = Mix(key.order_no ^ Mix(key.item_id + key.lengths));
    return key;
  }
  const uint64_t a = std::hash<std::string_view>{}(line.order_no);
  const uint64_t b = std::hash<std::string_view>{}(line.item_id);
  key.order_no = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
  key.item_id = 0;
  key.hash = key.order_no;
  return key;
}

std::vector<IdentityKey> KeysOf(const std::vector<OrderRecord>& lines) {
  std::vector<IdentityKey> keys;
  keys.reserve(lines.size());
  for (const OrderRecord& line : lines) keys.push_back(KeyOf(line));
  return keys;
}

bool SameIdentity(const OrderRecord& a, const OrderRecord& b) {
  return a.order_no == b.order_no && a.item_id == b.item_id;
}

// Open-addressing set of positions in a line sequence, keyed on the identity
// of the line at that position. The sequence is passed to every call rather
// than held, so lines may be moved into it between calls. Callers prefetch
// the slot of a line some steps ahead: look-ups are bound by memory latency.
class IdentityIndex {
 public:
  // How far ahead callers prefetch.
  static constexpr size_t kLookAhead = 12;

  explicit IdentityIndex(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }

  void Prefetch(const IdentityKey& key) const { __builtin_prefetch(&slots_[key.hash & mask_]); }

  // Position of the line with probe's identity, or -1.
  int64_t Find(const std::vector<OrderRecord>& lines, const OrderRecord& probe,
               const IdentityKey& key) const {
    for (size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kEmpty) return -1;
      if (slot.order_no != key.order_no || slot.item_id != key.item_id ||
          slot.lengths != key.lengths) {
        continue;
      }
      if (key.lengths != IdentityKey::kUnpacked || SameIdentity(lines[slot.position], probe)) {
        return slot.position;
      }
    }
  }

  // Records `position` for an identity that Find did not report.
  void Insert(const IdentityKey& key, uint32_t position) {
    size_t i = key.hash & mask_;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
    slots_[i] = Slot{key.order_no, key.item_id, position, key.lengths};
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint64_t order_no = 0;
    uint64_t item_id = 0;
    uint32_t position = kEmpty;
    uint16_t lengths = 0;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Marks each fetched line to report: new, or of another status than the
// first stored line of its identity.
std::vector<bool> LinesToReport(const std::vector<OrderRecord>& stored,
                                const std::vector<OrderRecord>& fetched) {
  std::vector<bool> report(fetched.size(), true);
  if (stored.empty()) return report;
  IdentityIndex index(stored.size());
  const std::vector<IdentityKey> stored_keys = KeysOf(stored);
  std::vector<int32_t> stored_status;  // read densely rather than from the lines
  stored_status.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i + IdentityIndex::kLookAhead < stored.size()) {
      index.Prefetch(stored_keys[i + IdentityIndex::kLookAhead]);
    }
    stored_status.push_back(stored[i].pay_status);
    if (index.Find(stored, stored[i], stored_keys[i]) < 0) {
      index.Insert(stored_keys[i], static_cast<uint32_t>(i));
    }
  }
  const std::vector<IdentityKey> fetched_keys = KeysOf(fetched);
  for (size_t i = 0; i < fetched.size(); ++i) {
    if (i + IdentityIndex::kLookAhead < fetched.size()) {
      index.Prefetch(fetched_keys[i + IdentityIndex::kLookAhead]);
    }
    const int64_t match = index.Find(stored, fetched[i], fetched_keys[i]);
    report[i] = match < 0 || stored_status[match] != fetched[i].pay_status;
  }
  return report;
}

}  // namespace

void CleanOrderTexts(std::vector<OrderRecord>& lines) {
  for (OrderRecord& line : lines) {
    KeepWordCharacters(line.title);
    KeepWordCharacters(line.shop_name);
  }
}

std::vector<OrderRecord> MergeOrderLines(std::vector<OrderRecord> lines,
                                         int64_t alimama_member_id) {
  const std::string pid_prefix = "mm_" + std::to_string(alimama_member_id) + "_";
  // Folds in place: the first `kept` lines are the output so far, each at a
  // position that never moves again, so the index can point at them.
  IdentityIndex index(lines.size());
  const std::vector<IdentityKey> keys = KeysOf(lines);
  size_t kept = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + IdentityIndex::kLookAhead < lines.size()) {
      index.Prefetch(keys[i + IdentityIndex::kLookAhead]);
    }
    OrderRecord& line = lines[i];
    const IdentityKey& key = keys[i];
    const int64_t first = index.Find(lines, line, key);
    if (first >= 0) {
      OrderRecord& target = lines[first];
      target.pay_fee += line.pay_fee;
      target.commission += line.commission;
      target.volume += line.volume;
      continue;
    }
    line.pid.assign(pid_prefix).append(line.site_id).append("_").append(line.adzone_id);
    if (kept != i) lines[kept] = std::move(line);
    index.Insert(key, static_cast<uint32_t>(kept));
    ++kept;
  }
  lines.resize(kept);
  return lines;
}

std::vector<OrderRecord> DiffOrderLines(const std::vector<OrderRecord>& stored,
                                        const std::vector<OrderRecord>& fetched) {
  const std::vector<bool> report = LinesToReport(stored, fetched);
  std::vector<OrderRecord> result;
  for (size_t i = 0; i < fetched.size(); ++i) {
    if (report[i]) result.push_back(fetched[i]);
  }
  return result;
}

std::vector<OrderRecord> DiffOrderLines(const std::vector<OrderRecord>& stored,
                                        std::vector<OrderRecord>&& fetched) {
  const std::vector<bool> report = LinesToReport(stored, fetched);
  std::vector<OrderRecord> result = std::move(fetched);
  size_t kept = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    if (!report[i]) continue;
    if (kept != i) result[kept] = std::move(result[i]);
    ++kept;
  }
  result.resize(kept);
  return result;
}

std::string PayStatusLabel(int32_t pay_status) {
  switch (pay_status) {
    case 3:
      return "订单结算";
    case 12:
      return "订单付款";
    case 13:
      return "订单失效";
    case 14:
      return "订单成功";
    default:
      return "未知(" + std::to_string(pay_status) + ")";
  }
}

}  // namespace velmora
