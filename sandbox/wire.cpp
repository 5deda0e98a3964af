/*
 * Parses percent-encoded form text into a key map and escapes text for HTML. PercentDecode turns
 * each valid %XX into one byte. ParseForm splits the text on "&" and "=" and decodes each side
 * with PercentDecode. FormValue then looks a key up without first building a std::string from it.
 * ParseInt64 and HtmlEscape stand alone, and nothing here keeps state between calls.
 */
#include "sandbox/wire.h"

#include <charconv>

namespace velmora {
namespace {

// Returns the value of one hex digit in either case, or -1 so that the caller keeps a malformed
// escape as it is.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the "%". Both "%4" at the end and "%zz" are copied literally,
    // while "a%2Fb" gives "a/b".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

FormFields ParseForm(std::string_view body) {
  FormFields fields;
  size_t pos = 0;
  // The "<=" lets the last pair, which has no "&" after it, be read. Empty pairs from "&&" or a
  // trailing "&" are skipped, so "a=1&&b" gives a="1" and b="".
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(pos, end - pos);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      // When there is no "=", eq is npos, so substr takes the whole pair as the key.
      std::string key = PercentDecode(pair.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
      // emplace leaves an existing key untouched, which is how the first value of a repeated key
      // wins.
      fields.emplace(std::move(key), std::move(value));
    }
    pos = end + 1;
  }
  return fields;
}

std::optional<std::string> FormValue(const FormFields& fields, std::string_view key) {
  const auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

bool ParseInt64(std::string_view text, int64_t* value) {
  if (text.empty() || text.front() == '+') return false;
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The ptr check rejects trailing text such as "12x". An out-of-range number fails through ec. On
  // any failure *value is left untouched.
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *value = v;
  return true;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace velmora
