#include "common/json.h"

#include <locale.h>
#include <stdlib.h>

#include <cfloat>
#include <limits>
#include <optional>

#include "common/text.h"
#include "platform/code_page.h"

namespace velmora {
namespace {

const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject() || key == nullptr) return nullptr;
  auto member = object.FindMember(key);
  if (member == object.MemberEnd()) return nullptr;
  return &member->value;
}

std::string_view StringOf(const rapidjson::Value& value) {
  return std::string_view(value.GetString(), value.GetStringLength());
}

// Servers send "." decimals whatever the user's locale says, so numbers in
// strings are read in the C locale.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// atoi/_atoi64 semantics: leading blanks, a sign, digits; the rest is ignored.
// Out-of-range texts clamp to the 64-bit limits.
int64_t LeadingInteger(std::string_view text) {
  std::string copy(text);
  return strtoll_l(copy.c_str(), nullptr, 10, CLocale());
}

double LeadingNumber(std::string_view text) {
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, CLocale());
}

// A double within the single-precision range, rounded to single precision.
std::optional<float> AsFloat(double value) {
  if (!(value >= -FLT_MAX && value <= FLT_MAX)) return std::nullopt;
  return static_cast<float>(value);
}

template <class Int>
std::optional<Int> TruncatedFloat(double value) {
  std::optional<float> single = AsFloat(value);
  if (!single) return std::nullopt;
  // Both limits are powers of two, so they are exact as floats.
  constexpr float kLow = static_cast<float>(std::numeric_limits<Int>::min());
  constexpr float kHigh = -kLow;
  if (!(*single >= kLow && *single < kHigh)) return std::nullopt;
  return static_cast<Int>(*single);
}

std::optional<std::string> IntegerText(const rapidjson::Value& value) {
  if (value.IsInt()) return FormatText("%d", value.GetInt());
  if (value.IsInt64()) return FormatText("%lld", static_cast<long long>(value.GetInt64()));
  return std::nullopt;
}

}  // namespace

std::string JsonText(const rapidjson::Value& object, const char* key,
                     std::string_view default_value) {
  return JsonValueText(FindMember(object, key), default_value);
}

std::string JsonValueText(const rapidjson::Value* value, std::string_view default_value) {
  return JsonValueText(value, default_value, ProcessCodeSetIsUtf8());
}

std::string JsonValueText(const rapidjson::Value* value, std::string_view default_value,
                          bool code_set_is_utf8) {
  if (value == nullptr) return std::string(default_value);
  if (value->IsString()) {
    // Both conversions copy unchanged in a UTF-8 code set; skip them there.
    if (code_set_is_utf8) return MakeValidUtf8(StringOf(*value));
    return AnsiToWide(Utf8ToAnsi(StringOf(*value)));
  }
  if (auto text = IntegerText(*value)) return *text;
  return std::string(default_value);
}

std::string JsonTextAnsi(const rapidjson::Value& object, const char* key,
                         std::string_view default_value) {
  const rapidjson::Value* value = FindMember(object, key);
  if (value == nullptr) return std::string(default_value);
  if (value->IsString()) return Utf8ToAnsi(MakeValidUtf8(StringOf(*value)));
  // Digits and "-" are the same in every code set.
  if (auto text = IntegerText(*value)) return *text;
  return std::string(default_value);
}

int32_t JsonInt(const rapidjson::Value& object, const char* key, int32_t default_value) {
  return JsonValueInt(FindMember(object, key), default_value);
}

int32_t JsonValueInt(const rapidjson::Value* value, int32_t default_value) {
  if (value == nullptr) return default_value;
  if (value->IsString()) {
    int64_t parsed = LeadingInteger(StringOf(*value));
    if (parsed > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (parsed < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(parsed);
  }
  if (value->IsInt()) return value->GetInt();
  if (value->IsDouble()) return TruncatedFloat<int32_t>(value->GetDouble()).value_or(default_value);
  return default_value;
}

int64_t JsonInt64(const rapidjson::Value& object, const char* key, int64_t default_value) {
  const rapidjson::Value* value = FindMember(object, key);
  if (value == nullptr) return default_value;
  if (value->IsString()) return LeadingInteger(StringOf(*value));
  if (value->IsInt64()) return value->GetInt64();
  if (value->IsDouble()) return TruncatedFloat<int64_t>(value->GetDouble()).value_or(default_value);
  return default_value;
}

float JsonFloat(const rapidjson::Value& object, const char* key, float default_value) {
  return JsonValueFloat(FindMember(object, key), default_value);
}

float JsonValueFloat(const rapidjson::Value* value, float default_value) {
  if (value == nullptr) return default_value;
  if (value->IsString()) {
    double parsed = LeadingNumber(StringOf(*value));
    if (parsed > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (parsed < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(parsed);
  }
  if (value->IsDouble()) return AsFloat(value->GetDouble()).value_or(default_value);
  if (value->IsInt64()) return static_cast<float>(value->GetInt64());
  if (value->IsUint64()) return static_cast<float>(value->GetUint64());
  return default_value;
}

namespace {

// A RapidJSON input stream over `text` that ends early (the parser then sees
// a zero byte and reports an error there) once arrays and objects nest deeper
// than kMaxJsonDepth. RapidJSON's reader recurses per level, so an unbounded
// `[[[[...` from a server would otherwise overflow the stack.
class DepthBoundStream {
 public:
  using Ch = char;

  explicit DepthBoundStream(std::string_view text)
      : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

  Ch Peek() const { return pos_ < end_ ? *pos_ : '\0'; }
  Ch Take() {
    if (pos_ == end_) return '\0';
    const Ch c = *pos_++;
    Track(c);
    return c;
  }
  size_t Tell() const { return static_cast<size_t>(pos_ - begin_); }

  // Output side, unused: the parse does not work in place.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  void Track(Ch c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      if (++depth_ > kMaxJsonDepth) end_ = pos_;
    } else if (c == ']' || c == '}') {
      --depth_;
    }
  }

  const Ch* begin_;
  const Ch* pos_;
  const Ch* end_;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace

bool ParseJson(rapidjson::Document& document, std::string_view text, bool text_is_ansi) {
  std::string utf8;
  if (text_is_ansi) {
    utf8 = AnsiToUtf8(text);
    text = utf8;
  }
  DepthBoundStream input(text);
  document.ParseStream(input);
  return !document.HasParseError();
}

}  // namespace velmora
