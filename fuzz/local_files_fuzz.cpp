// Files the program reads back that anyone could have changed: INI files
// (settings, services) with a write back, and the registry file.
// The first byte picks the family; the rest is the file's content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini_file.h"
#include "platform/registry_file.h"

namespace {

using namespace velmora;

std::string g_path;

void Check(bool condition) {
  if (!condition) std::abort();
}

void WriteFile(std::string_view content) {
  FILE* file = std::fopen(g_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

// Names as the files compare them: blanks around them dropped, ASCII case
// ignored.
std::string Normal(std::string name) {
  const size_t begin = name.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  name = name.substr(begin, name.find_last_not_of(" \t") - begin + 1);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// A name taken from the content, so sections and keys the file holds are hit.
std::string NameFrom(std::string_view content, size_t at) {
  if (content.empty()) return "k";
  at %= content.size();
  size_t end = content.find_first_of("=]\r\n", at);
  std::string name(content.substr(at, end == std::string_view::npos ? 8 : end - at));
  return name.empty() ? "k" : name;
}

void Ini(std::string_view content) {
  WriteFile(content);
  const std::string section = NameFrom(content, 1);
  const std::string key = NameFrom(content, content.size() / 2);
  const std::string other_key = NameFrom(content, content.size() / 3);
  FindIniValue(g_path, section, key);
  auto other_before = FindIniValue(g_path, section, other_key);
  auto elsewhere_before = FindIniValue(g_path, "services", "order_api");
  const std::string value = "v=1;x";
  if (WriteIniValue(g_path, section, key, value)) {
    // The write is read back; what it did not concern is unchanged.
    Check(FindIniValue(g_path, section, key) == value);
    if (Normal(other_key) != Normal(key))
      Check(FindIniValue(g_path, section, other_key) == other_before);
    if (Normal(section) != "services")
      Check(FindIniValue(g_path, "services", "order_api") == elsewhere_before);
  }
}

void Registry(std::string_view content) {
  WriteFile(content);
  RegistryFileRead(NameFrom(content, 1), NameFrom(content, content.size() / 2));
  RegistryFileRead("SOFTWARE\\Velmora", "Version");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = "/tmp/velmora-fuzz-files-" + std::to_string(getpid()) + ".ini";
  setenv("VELMORA_REGISTRY_FILE", g_path.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    Registry(content);
  } else {
    Ini(content);
  }
  return 0;
}
