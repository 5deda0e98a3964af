#pragma once

// Lenient readers of members of a parsed JSON object (RapidJSON), and parsing
// of reply texts.
//
// Each reader looks up `key` (UTF-8) in `object` and returns the caller's
// default when `object` is not an object, the key is missing, or the value has
// a type the reader does not handle:
//
//   reader        string value           integer value           other number
//   JsonText      via ANSI, then wide    "%d" / "%lld"           default
//   JsonTextAnsi  UTF-8 to ANSI          "%d" / "%lld"           default
//   JsonInt       leading decimal (atoi) when it fits 32 bits    float, truncated
//   JsonInt64     leading decimal        when it fits 64 bits    float, truncated
//   JsonFloat     leading number (atof)  converted               float
//
// "float" means: a double within the single-precision range, converted to
// single precision first (so 16777217.0 reads as 16777216). A result that does
// not fit the return type yields the default; decimal texts beyond the range
// are clamped to it. Numbers in strings are read the same in every locale.
//
// Text values pass through the ANSI code set, so a character that it lacks
// arrives as "?"; bytes that are not valid UTF-8 arrive as U+FFFD (or "?"),
// never as they came. Stateless; safe from any thread on a value no one
// modifies.

#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace velmora {

std::string JsonText(const rapidjson::Value& object, const char* key,
                     std::string_view default_value);
std::string JsonTextAnsi(const rapidjson::Value& object, const char* key,
                         std::string_view default_value);
int32_t JsonInt(const rapidjson::Value& object, const char* key, int32_t default_value);
int64_t JsonInt64(const rapidjson::Value& object, const char* key, int64_t default_value);
float JsonFloat(const rapidjson::Value& object, const char* key, float default_value);

// The same readings of a member value that was found already (null: the key
// is missing), for callers that walk an object's members once instead of
// looking up each key.
std::string JsonValueText(const rapidjson::Value* value, std::string_view default_value);
int32_t JsonValueInt(const rapidjson::Value* value, int32_t default_value);
float JsonValueFloat(const rapidjson::Value* value, float default_value);
// JsonValueText for callers that read many values in a row and ask
// ProcessCodeSetIsUtf8() (platform/code_page.h) once for all of them.
std::string JsonValueText(const rapidjson::Value* value, std::string_view default_value,
                          bool code_set_is_utf8);

// Deepest nesting of arrays and objects that ParseJson accepts; replies of
// the services nest a few levels, and a deeper text is treated as malformed
// rather than walked down until the stack runs out.
inline constexpr int kMaxJsonDepth = 64;

// Parses `text` into `document`; with `text_is_ansi` the text is first
// converted from the ANSI code set to UTF-8. Returns false on a parse error
// (nesting beyond kMaxJsonDepth included), which stays in the document
// (HasParseError, GetParseError) for the caller. Every reader of JSON from
// outside the program parses through here.
bool ParseJson(rapidjson::Document& document, std::string_view text, bool text_is_ansi = false);

}  // namespace velmora
