// Feeds arbitrary bytes to the text decoders that read server and user input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string unescaped = velmora::UnescapeUnicode(input);
  // Whatever came in, the result is valid UTF-8: it survives a UTF-16 round trip.
  if (velmora::Utf16ToUtf8(velmora::Utf8ToUtf16(unescaped)) != unescaped) std::abort();

  std::string decoded = velmora::Base64Decode(input);
  if (decoded.size() > input.size()) std::abort();
  std::string again = velmora::Base64Decode(velmora::Base64Encode(decoded));
  if (again != decoded) std::abort();

  std::string encoded = velmora::UrlEncode(input);
  for (char c : encoded) {
    bool allowed =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%';
    if (!allowed) std::abort();
  }

  // The GBK paths take broken input from servers and files.
  setenv("VELMORA_CODEPAGE", "GBK", 1);
  velmora::WideToAnsi(input);
  velmora::AnsiToWide(input);
  return 0;
}
