#pragma once

// MD5 (RFC 1321) with a lower-case hexadecimal digest, for the `sign`
// parameter of service requests.
//
// One object hashes one message: feed it with AddBytes, then read HexDigest,
// which finalises the hash on its first call (later calls return the same
// text and later AddBytes calls are ignored). An object is not safe to share
// between threads without a lock; separate objects are independent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class Md5 {
 public:
  // An empty message; add raw bytes with AddBytes.
  Md5();

  // Hashes a wide text the way the services expect: one byte per UTF-16 code
  // unit, its low 8 bits (ASCII stays ASCII; "中" U+4E2D gives 0x2D; a
  // character outside the Basic Multilingual Plane gives the low bytes of its
  // two surrogates).
  explicit Md5(std::string_view wide_text);

  void AddBytes(const void* bytes, size_t count);
  void AddBytes(std::string_view bytes) { AddBytes(bytes.data(), bytes.size()); }

  // 32 lower-case hexadecimal characters.
  std::string HexDigest();

 private:
  void Transform(const uint8_t block[64]);
  void Finalize();

  uint32_t state_[4];
  uint64_t bit_count_ = 0;
  uint8_t buffer_[64];
  uint8_t digest_[16];
  bool finalized_ = false;
};

}  // namespace velmora
