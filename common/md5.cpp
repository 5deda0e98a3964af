#include "common/md5.h"

#include <cstring>

#include "common/text.h"

namespace velmora {
namespace {

constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

Md5::Md5(std::string_view wide_text) : Md5() {
  std::u16string units = Utf8ToUtf16(wide_text);
  std::string low_bytes(units.size(), '\0');
  for (size_t i = 0; i < units.size(); ++i) low_bytes[i] = static_cast<char>(units[i] & 0xFF);
  AddBytes(low_bytes);
}

void Md5::AddBytes(const void* bytes, size_t count) {
  if (finalized_ || count == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  size_t fill = static_cast<size_t>((bit_count_ >> 3) & 63);
  bit_count_ += static_cast<uint64_t>(count) << 3;
  size_t room = 64 - fill;
  size_t i = 0;
  if (count >= room) {
    std::memcpy(buffer_ + fill, input, room);
    Transform(buffer_);
    for (i = room; i + 64 <= count; i += 64) Transform(input + i);
    fill = 0;
  }
  std::memcpy(buffer_ + fill, input + i, count - i);
}

void Md5::Transform(const uint8_t block[64]) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    words[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int step = 0; step < 64; ++step) {
    int round = step / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        f = (d & b) | (~d & c);
        word = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    uint32_t rotated = RotateLeft(a + f + kSines[step] + words[word], kShifts[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Finalize() {
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bit_count_ >> (8 * i));
  size_t fill = static_cast<size_t>((bit_count_ >> 3) & 63);
  static const uint8_t kPadding[64] = {0x80};
  AddBytes(kPadding, fill < 56 ? 56 - fill : 120 - fill);
  AddBytes(length, 8);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest_[i * 4 + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  }
  finalized_ = true;
}

std::string Md5::HexDigest() {
  if (!finalized_) Finalize();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[i * 2] = kHex[digest_[i] >> 4];
    text[i * 2 + 1] = kHex[digest_[i] & 0x0F];
  }
  return text;
}

}  // namespace velmora
