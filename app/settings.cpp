/*
 * Keeps the version, account and shared-session entries of the settings file, and stores text
 * values through the registry-file helpers. SetPathAndVersion must run first, since Load and both
 * Save methods use path. A password is scrambled on save; on load it is cut to kPasswordReadLimit
 * and then unscrambled. The registry helpers check type and text before writing, and refuse reads
 * of values longer than kRegistryMaxText.
 */
#include "app/settings.h"

#include <sys/stat.h>

#include "app/log_writer.h"
#include "app/version.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/registry_file.h"

namespace velmora {

namespace {

constexpr size_t kPasswordReadLimit = 511;  // UTF-16 code units, as the read buffer held

// Adds `by` to each UTF-16 code unit, wrapping modulo 65536 through the cast; a shift of -3 undoes
// a shift of +3.
std::u16string Shift(std::u16string text, int by) {
  for (char16_t& c : text) c = static_cast<char16_t>(c + by);
  return text;
}

// Cuts text to at most `limit` UTF-16 code units without splitting a pair.
std::string CutUtf16(const std::string& text, size_t limit) {
  std::u16string units = Utf8ToUtf16(text);
  if (units.size() <= limit) return text;
  units.resize(limit);
  // A trailing high surrogate would be half a pair: with limit 3, "ab😀c" (a, b, D83D, DE00, c) is
  // cut to a, b, D83D, and D83D is then dropped, leaving "ab".
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return Utf16ToUtf8(units);
}

}  // namespace

std::string ScramblePassword(const std::string& password) {
  std::string encoded = Base64Encode(WideToAnsi(password));
  return Utf16ToUtf8(Shift(Utf8ToUtf16(encoded), 3)) + "@@@";
}

std::string UnscramblePassword(const std::string& stored) {
  std::string base64 = stored;
  if (stored.find('@') != std::string::npos) {
    std::u16string units = Utf8ToUtf16(stored);
    // Drops the "@@@" suffix; a text shorter than 3 units becomes empty.
    units.resize(units.size() >= 3 ? units.size() - 3 : 0);
    base64 = Utf16ToUtf8(Shift(std::move(units), -3));
  }
  return AnsiToWide(Base64Decode(WideToAnsi(base64)));
}

void Settings::SetPathAndVersion(const std::string& data_dir) {
  path = WithSlash(data_dir) + "config.cfg";
  DebugOutput(path);
  // The file is replaced and synced on every write; a start that finds its
  // own version already there has nothing to write.
  if (FindIniValue(path, "Version", "ver") != std::optional<std::string>(kVersion)) {
    WriteIniValue(path, "Version", "ver", kVersion);
  }
}

void Settings::Load() {
  struct stat st {};
  // When the file is missing, username and password keep whatever they held.
  if (stat(path.c_str(), &st) != 0) return;
  username = ReadIniValue(path, "Karvo", "username", "");
  password =
      UnscramblePassword(CutUtf16(ReadIniValue(path, "Karvo", "password", ""), kPasswordReadLimit));
}

void Settings::SaveAccount() {
  WriteIniValue(path, "Karvo", "username", username);
  WriteIniValue(path, "Karvo", "password", ScramblePassword(password));
}

void Settings::SaveSharedSession(const std::string& share_mobile) {
  WriteIniValue(path, "ShareSession", "session_from_mobile", share_mobile);
}

int RegistryWriteText(const std::string& key_path, const std::string& value_name,
                      const std::string& text, int type) {
  if (type != kRegSz && type != kRegExpandSz) return kRegistryInvalidParameter;
  // Anything after the first NUL is dropped before the cut, and the line-break check runs on the
  // cut text.
  std::string stored = CutUtf16(text.substr(0, text.find('\0')), kRegistryMaxText);
  if (key_path.empty() || value_name.empty() || stored.find_first_of("\r\n") != std::string::npos) {
    return kRegistryInvalidParameter;
  }
  return RegistryFileWrite(key_path, value_name, stored) ? kRegistrySuccess : kRegistryAccessDenied;
}

RegistryReadResult RegistryReadText(const std::string& key_path, const std::string& value_name) {
  RegistryReadResult result;
  std::optional<std::string> value = RegistryFileRead(key_path, value_name);
  if (!value) return result;
  // A value over the limit gives kRegistryMoreData and empty text, not a shortened value.
  if (Utf8ToUtf16(*value).size() > kRegistryMaxText) {
    result.code = kRegistryMoreData;
    return result;
  }
  result.code = kRegistrySuccess;
  result.text = std::move(*value);
  return result;
}

}  // namespace velmora
