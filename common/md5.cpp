/*
 * Computes MD5 digests incrementally. AddBytes buffers input in 64-byte blocks and runs Transform
 * on each full one. Finalize appends the padding and the bit length through AddBytes itself.
 * HexDigest finalizes on first use and renders the 16 digest bytes as lowercase hex. Once
 * finalized, further input is ignored, so the digest never changes.
 */
#include "common/md5.h"

#include <cstring>

#include "common/text.h"

namespace velmora {
namespace {

// MD5's per-step additive constants, used in order by the 64 steps of Transform.
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The shift counts used are 4 to 23, so neither shift reaches 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One MD5 step: a = b + ((a + f(b, c, d) + x) <<< s), f chosen by the round.
template <int kRound>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) {
  uint32_t f;
  if constexpr (kRound == 0) {
    // Round 0 takes each bit from c where b has a one and from d elsewhere; round 1 takes it from
    // b where d has a one and from c elsewhere.
    f = d ^ (b & (c ^ d));
  } else if constexpr (kRound == 1) {
    f = c ^ (d & (b ^ c));
  } else if constexpr (kRound == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  // Only a changes; Transform rotates the argument order so that each step updates the next
  // register.
  a = b + RotateLeft(a + f + x, s);
}

}  // namespace

// MD5's standard starting state.
Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

Md5::Md5(std::string_view wide_text) : Md5() {
  // Each UTF-16 unit contributes only its low byte: "é" (U+00E9) hashes as byte 0xE9, and U+4E2D
  // as 0x2D; each half of a surrogate pair likewise gives one byte.
  std::u16string units = Utf8ToUtf16(wide_text);
  std::string low_bytes(units.size(), '\0');
  for (size_t i = 0; i < units.size(); ++i) low_bytes[i] = static_cast<char>(units[i] & 0xFF);
  AddBytes(low_bytes);
}

void Md5::AddBytes(const void* bytes, size_t count) {
  if (finalized_ || count == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  // fill is the number of bytes already waiting in buffer_, that is, the byte count mod 64; it is
  // read before bit_count_ grows.
  size_t fill = static_cast<size_t>((bit_count_ >> 3) & 63);
  bit_count_ += static_cast<uint64_t>(count) << 3;
  size_t room = 64 - fill;
  size_t i = 0;
  // Example: with 60 bytes waiting and 10 added, room is 4. Those 4 bytes complete the buffer for
  // one Transform, the loop hashes no block since 4 + 64 > 10, and the last 6 bytes start a new
  // buffer.
  if (count >= room) {
    std::memcpy(buffer_ + fill, input, room);
    Transform(buffer_);
    // Full blocks are hashed straight from the caller's memory without copying.
    for (i = room; i + 64 <= count; i += 64) Transform(input + i);
    fill = 0;
  }
  std::memcpy(buffer_ + fill, input + i, count - i);
}

// Written out step by step: a loop with a switch per step costs about twice as
// much, and upload signatures hash whole batches.
void Md5::Transform(const uint8_t block[64]) {
  uint32_t words[16];
  // Words are read little-endian whatever the host byte order.
  for (int i = 0; i < 16; ++i) {
    words[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Round 0 takes message words 0 to 15 in order.
  Step<0>(a, b, c, d, words[0] + kSines[0], 7);
  Step<0>(d, a, b, c, words[1] + kSines[1], 12);
  Step<0>(c, d, a, b, words[2] + kSines[2], 17);
  Step<0>(b, c, d, a, words[3] + kSines[3], 22);
  Step<0>(a, b, c, d, words[4] + kSines[4], 7);
  Step<0>(d, a, b, c, words[5] + kSines[5], 12);
  Step<0>(c, d, a, b, words[6] + kSines[6], 17);
  Step<0>(b, c, d, a, words[7] + kSines[7], 22);
  Step<0>(a, b, c, d, words[8] + kSines[8], 7);
  Step<0>(d, a, b, c, words[9] + kSines[9], 12);
  Step<0>(c, d, a, b, words[10] + kSines[10], 17);
  Step<0>(b, c, d, a, words[11] + kSines[11], 22);
  Step<0>(a, b, c, d, words[12] + kSines[12], 7);
  Step<0>(d, a, b, c, words[13] + kSines[13], 12);
  Step<0>(c, d, a, b, words[14] + kSines[14], 17);
  Step<0>(b, c, d, a, words[15] + kSines[15], 22);
  // Round 1 takes words at (1 + 5i) mod 16, round 2 at (5 + 3i) mod 16 and round 3 at 7i mod 16,
  // where i is the step within the round.
  Step<1>(a, b, c, d, words[1] + kSines[16], 5);
  Step<1>(d, a, b, c, words[6] + kSines[17], 9);
  Step<1>(c, d, a, b, words[11] + kSines[18], 14);
  Step<1>(b, c, d, a, words[0] + kSines[19], 20);
  Step<1>(a, b, c, d, words[5] + kSines[20], 5);
  Step<1>(d, a, b, c, words[10] + kSines[21], 9);
  Step<1>(c, d, a, b, words[15] + kSines[22], 14);
  Step<1>(b, c, d, a, words[4] + kSines[23], 20);
  Step<1>(a, b, c, d, words[9] + kSines[24], 5);
  Step<1>(d, a, b, c, words[14] + kSines[25], 9);
  Step<1>(c, d, a, b, words[3] + kSines[26], 14);
  Step<1>(b, c, d, a, words[8] + kSines[27], 20);
  Step<1>(a, b, c, d, words[13] + kSines[28], 5);
  Step<1>(d, a, b, c, words[2] + kSines[29], 9);
  Step<1>(c, d, a, b, words[7] + kSines[30], 14);
  Step<1>(b, c, d, a, words[12] + kSines[31], 20);
  Step<2>(a, b, c, d, words[5] + kSines[32], 4);
  Step<2>(d, a, b, c, words[8] + kSines[33], 11);
  Step<2>(c, d, a, b, words[11] + kSines[34], 16);
  Step<2>(b, c, d, a, words[14] + kSines[35], 23);
  Step<2>(a, b, c, d, words[1] + kSines[36], 4);
  Step<2>(d, a, b, c, words[4] + kSines[37], 11);
  Step<2>(c, d, a, b, words[7] + kSines[38], 16);
  Step<2>(b, c, d, a, words[10] + kSines[39], 23);
  Step<2>(a, b, c, d, words[13] + kSines[40], 4);
  Step<2>(d, a, b, c, words[0] + kSines[41], 11);
  Step<2>(c, d, a, b, words[3] + kSines[42], 16);
  Step<2>(b, c, d, a, words[6] + kSines[43], 23);
  Step<2>(a, b, c, d, words[9] + kSines[44], 4);
  Step<2>(d, a, b, c, words[12] + kSines[45], 11);
  Step<2>(c, d, a, b, words[15] + kSines[46], 16);
  Step<2>(b, c, d, a, words[2] + kSines[47], 23);
  Step<3>(a, b, c, d, words[0] + kSines[48], 6);
  Step<3>(d, a, b, c, words[7] + kSines[49], 10);
  Step<3>(c, d, a, b, words[14] + kSines[50], 15);
  Step<3>(b, c, d, a, words[5] + kSines[51], 21);
  Step<3>(a, b, c, d, words[12] + kSines[52], 6);
  Step<3>(d, a, b, c, words[3] + kSines[53], 10);
  Step<3>(c, d, a, b, words[10] + kSines[54], 15);
  Step<3>(b, c, d, a, words[1] + kSines[55], 21);
  Step<3>(a, b, c, d, words[8] + kSines[56], 6);
  Step<3>(d, a, b, c, words[15] + kSines[57], 10);
  Step<3>(c, d, a, b, words[6] + kSines[58], 15);
  Step<3>(b, c, d, a, words[13] + kSines[59], 21);
  Step<3>(a, b, c, d, words[4] + kSines[60], 6);
  Step<3>(d, a, b, c, words[11] + kSines[61], 10);
  Step<3>(c, d, a, b, words[2] + kSines[62], 15);
  Step<3>(b, c, d, a, words[9] + kSines[63], 21);
  // The block's result is added to the state rather than stored, so each block builds on all the
  // blocks before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Finalize() {
  uint8_t length[8];
  // The length is taken before padding, because the AddBytes calls below raise bit_count_; it is
  // laid out little-endian.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bit_count_ >> (8 * i));
  size_t fill = static_cast<size_t>((bit_count_ >> 3) & 63);
  static const uint8_t kPadding[64] = {0x80};
  // Padding (0x80, then zeros) brings the count to 56 mod 64, so the 8 length bytes end a block
  // exactly. With fill 10 it adds 46 bytes; at fill 56 or more it spills into another block, so
  // fill 60 adds 60.
  AddBytes(kPadding, fill < 56 ? 56 - fill : 120 - fill);
  AddBytes(length, 8);
  for (int i = 0; i < 4; ++i) {
    // Each state word is emitted low byte first.
    for (int k = 0; k < 4; ++k) digest_[i * 4 + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  }
  // Set only after the padding, because AddBytes ignores input once it is set.
  finalized_ = true;
}

std::string Md5::HexDigest() {
  // Repeated calls return the same text.
  if (!finalized_) Finalize();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // The high nibble comes first, so byte 0x3c becomes "3c".
    text[i * 2] = kHex[digest_[i] >> 4];
    text[i * 2 + 1] = kHex[digest_[i] & 0x0F];
  }
  return text;
}

}  // namespace velmora
