#pragma once

// Text helpers used throughout the program.
//
// "Wide text" is std::string holding UTF-8; "ANSI text" is std::string in the
// process code set (platform/code_page.h). Functions that are defined per
// UTF-16 code unit (UnescapeUnicode, ToLowerWide, UrlEncode) give exactly the
// result they would give on the UTF-16 form of the text; their comments say so.
//
// No function keeps state; all are safe to call from any thread. None fails:
// conversions substitute "?" for what the target lacks, decoders stop or copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/printf.h>

namespace velmora {

// ANSI text to wide text; characters that do not decode become "?".
std::string AnsiToWide(std::string_view ansi);

// Wide text to ANSI text; characters the code set lacks become "?", one each.
std::string WideToAnsi(std::string_view wide);

// Wide text is UTF-8 already, so these are the same conversions as above.
inline std::string AnsiToUtf8(std::string_view ansi) { return AnsiToWide(ansi); }
inline std::string Utf8ToAnsi(std::string_view utf8) { return WideToAnsi(utf8); }

// UTF-8 to UTF-16 code units; a byte that starts no valid sequence becomes
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 code units to UTF-8; surrogate pairs combine, a lone surrogate
// becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// `text` with each invalid UTF-8 sequence replaced by one U+FFFD (a cut
// character is one sequence; a byte that starts no character is one); valid
// text comes back unchanged.
// Text from services passes through here on the way in, so what the program
// stores and sends on is always valid UTF-8.
std::string MakeValidUtf8(std::string_view text);

// At most `max_bytes` of `text` (cut at a character boundary) for a log line;
// a longer text is followed by "…（共N字节）" with its full length, so a
// huge reply costs the log a few kilobytes.
std::string LogExcerpt(std::string_view text, size_t max_bytes = 4096);

// Resolves "\uXXXX" and "\UXXXX" (exactly four hexadecimal digits, either
// case) into UTF-16 code units; escaped surrogate pairs combine into one
// character and a lone escaped surrogate becomes U+FFFD. Every other byte is
// copied as one code unit (bytes from 0x80 become U+0080..U+00FF); an
// incomplete escape is copied unchanged.
std::string UnescapeUnicode(std::string_view text);

// A-Z become a-z; every other character is unchanged.
std::string ToLowerWide(std::string_view wide);

// printf-style formatting through {fmt}, so class types are safe to pass (a
// std::string for %s). The whole text is returned, however long. A format
// that does not fit its arguments is a programming error: the format itself
// is returned so the fault shows where the text is used.
template <class... Args>
std::string FormatText(std::string_view format, const Args&... args) {
  try {
    return fmt::sprintf(format, args...);
  } catch (const fmt::format_error&) {
    return std::string(format);
  }
}

// Decimal texts of signed integers.
std::string IntToText(int32_t value);
std::string Int64ToText(int64_t value);

// Replaces occurrences of `find` from left to right; the search continues after
// each inserted replacement, so replacement text is never searched again.
// `max_count` 0 replaces all, otherwise at most that many. An empty `find`
// changes nothing.
void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement,
                size_t max_count = 0);

// Percent-encoding for query strings and form bodies, per UTF-16 code unit:
// ASCII letters and digits are copied; every other unit below 0x80 (the blank
// too: "%20") and every UTF-8 byte of the units from 0x80 become "%" and two
// lower-case hexadecimal digits. A character outside the Basic Multilingual
// Plane becomes two three-byte sequences, one per surrogate.
std::string UrlEncode(std::string_view wide);

// Percent-encoding of bytes: ASCII letters and digits are copied, every other
// byte becomes "%" and two lower-case hexadecimal digits. For valid UTF-8 it
// differs from UrlEncode only outside the Basic Multilingual Plane, where it
// keeps the character's own four bytes, so the receiver decodes valid UTF-8.
std::string UrlEncodeBytes(std::string_view bytes);

// Standard base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes groups of four characters, stopping at the first "=" or at the first
// character outside the alphabet; a final incomplete group gives the bytes it
// holds completely.
std::string Base64Decode(std::string_view text);

}  // namespace velmora
