#pragma once

// Decoding and encoding of single UTF-8 sequences, shared by the code set
// conversions and the text helpers. Header only; no state; thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

struct Utf8Char {
  char32_t code_point;
  size_t length;  // bytes taken from the input, at least 1
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character at the start of a non-empty `text`. A byte that does
// not start a valid sequence (overlong forms, encoded surrogates, values above
// U+10FFFF and cut sequences included) decodes as U+FFFD of length 1.
inline Utf8Char DecodeUtf8(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const Utf8Char invalid{kReplacementCharacter, 1};
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t code_point;
  unsigned char min_second = 0x80, max_second = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() < length || byte(1) < min_second || byte(1) > max_second) return invalid;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return invalid;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length};
}

// Appends the UTF-8 form of `code_point`. Values up to U+FFFF, surrogates
// included, take the one- to three-byte forms; this is what encoding single
// UTF-16 code units needs.
inline void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace velmora
