#include "orders/order_record.h"

#include <functional>
#include <string_view>
#include <utility>

namespace velmora {
namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Compacts `text` in place; no allocation. Only three-byte sequences can
// encode U+4E00..U+9FA5, so longer and shorter sequences are dropped whole.
void KeepWordCharacters(std::string& text) {
  const size_t size = text.size();
  size_t out = 0;
  size_t i = 0;
  while (i < size) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (IsAsciiAlnum(c)) text[out++] = static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
    }
    bool valid = length != 0 && i + length <= size;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = IsContinuation(static_cast<unsigned char>(text[i + k]));
    }
    if (!valid) {
      ++i;  // a stray byte is not a character of the class
      continue;
    }
    if (length == 3) {
      const uint32_t code_point = ((c & 0x0Fu) << 12) |
                                  ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      if (code_point >= 0x4E00 && code_point <= 0x9FA5) {
        text[out++] = text[i];
        text[out++] = text[i + 1];
        text[out++] = text[i + 2];
      }
    }
    i += length;
  }
  text.resize(out);
}

size_t IdentityHash(const OrderRecord& line) {
  const size_t a = std::hash<std::string_view>{}(line.order_no);
  const size_t b = std::hash<std::string_view>{}(line.item_id);
  return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
}

bool SameIdentity(const OrderRecord& a, const OrderRecord& b) {
  return a.order_no == b.order_no && a.item_id == b.item_id;
}

// Open-addressing set of positions in a line sequence, keyed on the identity
// of the line at that position. The sequence is passed to every call rather
// than held, so lines may be moved into it between calls.
class IdentityIndex {
 public:
  explicit IdentityIndex(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }

  // Position of the line with probe's identity, or -1.
  int64_t Find(const std::vector<OrderRecord>& lines, const OrderRecord& probe, size_t hash) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kEmpty) return -1;
      if (slot.hash == static_cast<uint32_t>(hash) && SameIdentity(lines[slot.position], probe)) {
        return slot.position;
      }
    }
  }

  // Records `position` for an identity that Find did not report.
  void Insert(size_t hash, uint32_t position) {
    size_t i = hash & mask_;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
    slots_[i] = Slot{position, static_cast<uint32_t>(hash)};
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t position = kEmpty;
    uint32_t hash = 0;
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
  for (size_t i = 0; i < stored.size(); ++i) {
    const size_t hash = IdentityHash(stored[i]);
    if (index.Find(stored, stored[i], hash) < 0) index.Insert(hash, static_cast<uint32_t>(i));
  }
  for (size_t i = 0; i < fetched.size(); ++i) {
    const int64_t match = index.Find(stored, fetched[i], IdentityHash(fetched[i]));
    report[i] = match < 0 || stored[match].pay_status != fetched[i].pay_status;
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
  std::vector<OrderRecord> merged;
  merged.reserve(lines.size());
  IdentityIndex index(lines.size());
  for (OrderRecord& line : lines) {
    const size_t hash = IdentityHash(line);
    const int64_t first = index.Find(merged, line, hash);
    if (first >= 0) {
      OrderRecord& target = merged[first];
      target.pay_fee += line.pay_fee;
      target.commission += line.commission;
      target.volume += line.volume;
      continue;
    }
    index.Insert(hash, static_cast<uint32_t>(merged.size()));
    line.pid.assign(pid_prefix).append(line.site_id).append("_").append(line.adzone_id);
    merged.push_back(std::move(line));
  }
  return merged;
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
  std::vector<OrderRecord> result;
  for (size_t i = 0; i < fetched.size(); ++i) {
    if (report[i]) result.push_back(std::move(fetched[i]));
  }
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
