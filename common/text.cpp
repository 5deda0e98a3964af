/*
 * Converts text between UTF-8, UTF-16 code units and the process code set, repairs invalid UTF-8,
 * and handles Unicode escapes, percent-encoding and base64. UTF-8 is read through DecodeUtf8; the
 * code treats a result of U+FFFD with length 1 as a failed decode, and steps through text by the
 * length it returns. UnescapeUnicode collects UTF-16 units and leaves surrogate pairing to
 * Utf16ToUtf8. UrlEncode and UrlEncodeBytes share one compile-time escape table whose entries are
 * copied four bytes at a time.
 */
#include "common/text.h"

#include <cstring>

#include "platform/code_page.h"
#include "platform/utf8.h"

namespace velmora {
namespace {

// UTF-16 surrogate ranges: a high unit (D800-DBFF) forms a pair only when a low unit (DC00-DFFF)
// follows it; either one alone is a lone surrogate.
bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string AnsiToWide(std::string_view ansi) { return CodeSetToUtf8(ansi); }

std::string WideToAnsi(std::string_view wide) { return Utf8ToCodeSet(wide); }

// One unit per byte is enough room, because every sequence of one to four bytes yields one or two
// units. The loop advances by c.length, so it relies on each decode consuming at least one byte.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string units;
  units.reserve(utf8.size());
  while (!utf8.empty()) {
    Utf8Char c = DecodeUtf8(utf8);
    utf8.remove_prefix(c.length);
    if (c.code_point < 0x10000) {
      units += static_cast<char16_t>(c.code_point);
    } else {
      // Example: U+1F600 gives offset 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the
      // low unit is 0xDC00 + 0x200 = 0xDE00.
      char32_t offset = c.code_point - 0x10000;
      units += static_cast<char16_t>(0xD800 + (offset >> 10));
      units += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
  }
  return units;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and both units are
    // consumed.
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, IsSurrogate(unit) ? kReplacementCharacter : unit);
    }
  }
  return out;
}

namespace {

// Bytes that one U+FFFD stands for where DecodeUtf8 found no character: the
// longest start of a valid sequence (a cut character is one replacement, not
// one per byte), or the single byte that starts none.
size_t InvalidSequenceLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  // Second-byte limits shut out overlong forms (E0 needs A0-BF, F0 needs 90-BF), surrogates (ED
  // allows only 80-9F) and code points past U+10FFFF (F4 allows only 80-8F). Leads C0, C1 and
  // F5-FF start nothing.
  unsigned char min_second = 0x80, max_second = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 1;
  }
  size_t taken = 1;
  if (taken < text.size() && byte(taken) >= min_second && byte(taken) <= max_second) {
    ++taken;
    while (taken < length && taken < text.size() && (byte(taken) & 0xC0) == 0x80) ++taken;
  }
  // A run that reaches its full length is not a cut character, so it counts as one byte. Example:
  // E4 B8 at the end of the text gives 2, one replacement; E4 41 gives 1, and the 41 is kept.
  return taken < length ? taken : 1;
}

}  // namespace

std::string MakeValidUtf8(std::string_view text) {
  // Most text is valid; find the first bad byte before building a copy.
  size_t valid = 0;
  while (valid < text.size()) {
    if (static_cast<unsigned char>(text[valid]) < 0x80) {
      ++valid;
      continue;
    }
    Utf8Char c = DecodeUtf8(text.substr(valid));
    // Only a failed decode matches here: a U+FFFD that is really in the text decodes with length
    // 3.
    if (c.code_point == kReplacementCharacter && c.length == 1) break;
    valid += c.length;
  }
  std::string out(text.substr(0, valid));
  if (valid == text.size()) return out;
  out.reserve(text.size() + 16);
  text.remove_prefix(valid);
  while (!text.empty()) {
    Utf8Char c = DecodeUtf8(text);
    if (c.code_point == kReplacementCharacter && c.length == 1) {
      AppendUtf8(out, kReplacementCharacter);
      text.remove_prefix(InvalidSequenceLength(text));
    } else {
      out.append(text.substr(0, c.length));
      text.remove_prefix(c.length);
    }
  }
  return out;
}

std::string LogExcerpt(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return MakeValidUtf8(text);
  // `cut` indexes the first byte left out. Example: max_bytes 4 over "ab" then 中 (E4 B8 AD at
  // bytes 2-4): bytes 4 and 3 are continuations, so cut stops at 2 and only "ab" is kept.
  size_t cut = max_bytes;
  // Step back over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return MakeValidUtf8(text.substr(0, cut)) + FormatText("…（共%u字节）", text.size());
}

std::string UnescapeUnicode(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The test i + 6 <= size makes sure the backslash, the letter and all four digits lie inside
    // the text before any digit is read.
    if (text[i] == '\\' && i + 6 <= text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      int unit = 0;
      size_t digits = 0;
      for (; digits < 4; ++digits) {
        int value = HexValue(text[i + 2 + digits]);
        if (value < 0) break;
        unit = unit * 16 + value;
      }
      if (digits == 4) {
        // A surrogate is stored as it is; Utf16ToUtf8 later pairs it or replaces it.
        units += static_cast<char16_t>(unit);
        i += 5;
        continue;
      }
    }
    units += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  return Utf16ToUtf8(units);
}

std::string ToLowerWide(std::string_view wide) {
  // Bytes of multi-byte UTF-8 sequences are never ASCII, so a byte-wise pass
  // changes exactly the code units A-Z.
  std::string out(wide);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string IntToText(int32_t value) { return fmt::format("{}", value); }

std::string Int64ToText(int64_t value) { return fmt::format("{}", value); }

void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement,
                size_t max_count) {
  if (find.empty()) return;
  std::string out;
  size_t done = 0;
  size_t count = 0;
  for (;;) {
    if (max_count != 0 && count == max_count) break;
    size_t found = text.find(find, done);
    if (found == std::string::npos) break;
    out.append(text, done, found - done);
    out.append(replacement);
    // The search resumes after the match: "aaa" with find "aa" is replaced once, leaving the
    // replacement followed by "a".
    done = found + find.size();
    ++count;
  }
  if (count == 0) return;
  out.append(text, done, std::string::npos);
  text = std::move(out);
}

namespace {

// "%xx" of every byte (a fourth byte pads each entry for a four-byte copy),
// and whether a byte below 0x80 goes out as it is.
struct UrlEscapes {
  char text[256][4];
  bool plain[256];
  constexpr UrlEscapes() : text(), plain() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      text[b][0] = '%';
      text[b][1] = kHex[b >> 4];
      text[b][2] = kHex[b & 0x0F];
      text[b][3] = '\0';
      plain[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    }
  }
};
constexpr UrlEscapes kUrlEscapes;

}  // namespace

std::string UrlEncode(std::string_view wide) {
  // Upload bodies run to megabytes, so the output is written through a
  // pointer into room made ahead rather than a character at a time. Each step
  // may write one byte more than it keeps (the table's padding).
  constexpr size_t kMostPerStep = 19;  // a surrogate pair: two three-byte units, plus padding
  // Three output bytes per input byte cover ASCII and two- or three-byte sequences. A four-byte
  // character needs 18, so this start size is not a bound; the check inside the loop grows the
  // buffer when needed.
  std::string out(wide.size() * 3 + kMostPerStep, '\0');
  char* next = out.data();
  auto escape = [&](unsigned char b) {
    std::memcpy(next, kUrlEscapes.text[b], 4);
    next += 3;
  };
  auto escape_unit = [&](char32_t unit) {  // one UTF-16 code unit, as UTF-8 bytes
    if (unit < 0x800) {
      escape(static_cast<unsigned char>(0xC0 | (unit >> 6)));
    } else {
      escape(static_cast<unsigned char>(0xE0 | (unit >> 12)));
      escape(static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
    }
    escape(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
  };
  while (!wide.empty()) {
    // Each step needs kMostPerStep bytes free. Doubling keeps growth amortised, and `next` is
    // rebuilt from its offset because resize may move the data.
    if (static_cast<size_t>(out.data() + out.size() - next) < kMostPerStep) {
      size_t used = static_cast<size_t>(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
    }
    unsigned char b = static_cast<unsigned char>(wide.front());
    if (b < 0x80) {
      if (kUrlEscapes.plain[b]) {
        *next++ = static_cast<char>(b);
      } else {
        escape(b);
      }
      wide.remove_prefix(1);
      continue;
    }
    // A lone bad byte decodes to U+FFFD with length 1 and is written below as %ef%bf%bd.
    Utf8Char c = DecodeUtf8(wide);
    if (c.length > 1 && c.length < 4) {
      // A valid two- or three-byte sequence is its own UTF-16 unit's UTF-8 form.
      for (size_t i = 0; i < c.length; ++i) escape(static_cast<unsigned char>(wide[i]));
      wide.remove_prefix(c.length);
      continue;
    }
    wide.remove_prefix(c.length);
    char32_t cp = c.code_point;
    if (cp < 0x10000) {
      escape_unit(cp);
    } else {
      // Example: U+1F600 becomes the units D83D and DE00, written as %ed%a0%bd%ed%b8%80.
      escape_unit(0xD800 + ((cp - 0x10000) >> 10));
      escape_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

std::string UrlEncodeBytes(std::string_view bytes) {
  // At most three output bytes per input byte, so this fixed size never has to grow.
  std::string out(bytes.size() * 3 + 1, '\0');  // + the table's padding byte
  char* next = out.data();
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80 && kUrlEscapes.plain[b]) {
      *next++ = c;
    } else {
      std::memcpy(next, kUrlEscapes.text[b], 4);
      next += 3;
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes give 24 bits, cut into four 6-bit indices: "Man" (4D 61 6E) gives "TWFu".
    uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kBase64Alphabet[(group >> 18) & 0x3F];
    out += kBase64Alphabet[(group >> 12) & 0x3F];
    out += kBase64Alphabet[(group >> 6) & 0x3F];
    out += kBase64Alphabet[group & 0x3F];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = at(i) << 16;
    if (rest == 2) group |= at(i + 1) << 8;
    out += kBase64Alphabet[(group >> 18) & 0x3F];
    out += kBase64Alphabet[(group >> 12) & 0x3F];
    // One leftover byte gives two characters and "==" ("M" gives "TQ=="); two leftover bytes give
    // three characters and "=".
    out += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int filled = 0;
  for (char c : text) {
    int value = Base64Value(c);
    if (value < 0) break;  // "=" or a foreign character ends the data
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++filled == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  // Two characters carry one whole byte, three carry two.
  if (filled == 2) {
    // Two characters hold 12 bits, and the byte is the top 8. Three characters hold 18 bits, with
    // bytes at shifts 10 and 2. A single character (6 bits) gives nothing.
    out += static_cast<char>(group >> 4);
  } else if (filled == 3) {
    out += static_cast<char>(group >> 10);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

}  // namespace velmora
