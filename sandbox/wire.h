// Reading request bodies and writing replies the way the sandbox's services
// expect them on the wire. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Form fields of an "a=b&c=d" body or query. Values are percent-decoded only:
// a "+" stays a "+", because the clients send some values exactly as typed
// (a mobile number, a start time with its blank) and encode everything else
// with %XX. A repeated key keeps its first value; a malformed %XX is kept
// literally.
using FormFields = std::map<std::string, std::string, std::less<>>;
FormFields ParseForm(std::string_view body);
std::string PercentDecode(std::string_view text);

// The value of key, or nullopt when absent.
std::optional<std::string> FormValue(const FormFields& fields, std::string_view key);

// A whole decimal 64-bit number (optional leading "-", nothing else).
bool ParseInt64(std::string_view text, int64_t* value);

// Text made safe for HTML element content and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace velmora
