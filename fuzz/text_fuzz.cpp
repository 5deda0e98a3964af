// Text that comes from servers, pages and files: the decoders and encoders of
// the text helpers, the Set-Cookie and cookie readers, and the time texts.
// The first byte picks the family; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/time_text.h"
#include "net/http_client.h"
#include "platform/utf8.h"

namespace {

using namespace velmora;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = DecodeUtf8(text);
    if (c.code_point == kReplacementCharacter && c.length == 1) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

void Decoders(std::string_view input) {
  std::string unescaped = UnescapeUnicode(input);
  // Whatever came in, the result is valid UTF-8: it survives a UTF-16 round trip.
  Check(Utf16ToUtf8(Utf8ToUtf16(unescaped)) == unescaped);

  std::string decoded = Base64Decode(input);
  Check(decoded.size() <= input.size());
  Check(Base64Decode(Base64Encode(decoded)) == decoded);

  std::string valid = MakeValidUtf8(input);
  Check(IsValidUtf8(valid));
  Check(MakeValidUtf8(valid) == valid);
  if (IsValidUtf8(input)) Check(valid == input);
  std::string excerpt = LogExcerpt(input, 64);
  Check(IsValidUtf8(excerpt));
  Check(excerpt.size() <= 64 * 3 + 64);
}

// Percent-decodes what the encoders wrote, which holds only letters, digits
// and "%xx".
std::string Decoded(const std::string& encoded) {
  std::string back;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (plain) {
      back += c;
      continue;
    }
    Check(c == '%' && i + 2 < encoded.size());
    back += static_cast<char>(std::strtol(std::string(encoded, i + 1, 2).c_str(), nullptr, 16));
    i += 2;
  }
  return back;
}

// URL encoding round trips: UrlEncode gives each UTF-16 code unit of the
// text's reading (invalid bytes as U+FFFD) as its own UTF-8 bytes;
// UrlEncodeBytes gives the bytes themselves.
void UrlEncoding(std::string_view input) {
  std::string units;
  for (char16_t unit : Utf8ToUtf16(input)) AppendUtf8(units, unit);
  Check(Decoded(UrlEncode(input)) == units);
  Check(Decoded(UrlEncodeBytes(input)) == input);
}

void Cookies(std::string_view input) {
  const size_t split = input.find('\x01');
  const std::string headers(input.substr(0, split));
  const std::string name =
      split == std::string_view::npos ? "a" : std::string(input.substr(split + 1));
  std::string cookies = ExtractSetCookies(headers);
  Check(cookies.size() <= headers.size());
  if (auto value = CookieValue(headers, name)) {
    Check(value->find(';') == std::string::npos);
    Check(headers.find(name + "=") != std::string::npos);
  }
}

void Times(std::string_view input) {
  int64_t seconds = ParseTime(input);
  if (seconds > 0) {
    if (auto local = LocalTimeFromTimeValue(seconds)) {
      std::string text = DateTimeText(*local);
      Check(ParseTime(text) == seconds);
      Check(TimeValueFromLocalTime(*local) == seconds);
    }
  }
  AddSecondsText(input, 86400);
  AddDaysText(input, -45);
  const size_t half = input.size() / 2;
  SecondsBetween(input.substr(0, half), input.substr(half));
  MinutesBetween(input.substr(0, half), input.substr(half));
  DaysBetween(input.substr(0, half), input.substr(half));
  FindDateText(input);
}

void CodeSets(std::string_view input) {
  // The GBK paths take broken input from servers and files.
  setenv("VELMORA_CODEPAGE", "GBK", 1);
  std::string wide = AnsiToWide(input);
  Check(IsValidUtf8(wide));
  WideToAnsi(input);
  unsetenv("VELMORA_CODEPAGE");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELMORA_TZ", "Asia/Shanghai", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      Decoders(input);
      break;
    case 1:
      UrlEncoding(input);
      break;
    case 2:
      Cookies(input);
      break;
    case 3:
      Times(input);
      break;
    case 4:
      CodeSets(input);
      break;
  }
  return 0;
}
