// The JSON readers every service reply goes through: ParseJson with its depth
// bound, then each lenient member reader on every member, nested ones too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "common/json.h"
#include "common/text.h"

namespace {

using namespace velmora;

void ReadAll(const rapidjson::Value& value, int depth) {
  if (depth > kMaxJsonDepth + 1) std::abort();  // the bound let something deeper through
  if (value.IsArray()) {
    for (const rapidjson::Value& element : value.GetArray()) ReadAll(element, depth + 1);
    return;
  }
  if (!value.IsObject()) return;
  for (const auto& member : value.GetObject()) {
    if (!member.name.IsString()) continue;
    const std::string key(member.name.GetString(), member.name.GetStringLength());
    std::string text = JsonText(value, key.c_str(), "");
    // Text from a service is valid UTF-8 once read.
    if (MakeValidUtf8(text) != text) std::abort();
    JsonTextAnsi(value, key.c_str(), "");
    JsonInt(value, key.c_str(), -1);
    JsonInt64(value, key.c_str(), -1);
    JsonFloat(value, key.c_str(), -1.0f);
    ReadAll(member.value, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte picks the code set the reply is read in.
  if (data[0] & 1) {
    setenv("VELMORA_CODEPAGE", "GBK", 1);
  } else {
    unsetenv("VELMORA_CODEPAGE");
  }
  rapidjson::Document document;
  if (ParseJson(document, input, (data[0] & 2) != 0)) ReadAll(document, 0);
  return 0;
}
