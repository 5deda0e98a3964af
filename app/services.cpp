/*
 * Finds and parses the INI services file that overrides the built-in endpoint defaults.
 * FindServicesFile picks the first regular file among the environment override, the data folder
 * and the program folder. ReadServicesFile starts from the defaults, copies each non-empty key
 * named in kServiceKeys through its member pointer, and reads tls_verify on its own.
 * LoadServiceEndpoints chains the two, and an empty path yields the defaults alone.
 */
#include "app/services.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "common/text.h"
#include "platform/ini_file.h"

namespace velmora {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string InFolder(const std::string& folder, const char* name) {
  // An empty folder gives an empty candidate, which IsFile rejects, so the search skips it instead
  // of trying "/services.cfg".
  if (folder.empty()) return "";
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string FindServicesFile(const std::string& data_dir, const std::string& exe_dir) {
  const char* overridden = getenv("VELMORA_SERVICES");
  for (const std::string& candidate :
       {std::string(overridden ? overridden : ""), InFolder(data_dir, "services.cfg"),
        InFolder(exe_dir, "services.cfg")}) {
    if (IsFile(candidate)) return candidate;
  }
  return "";
}

ServiceEndpoints ReadServicesFile(const std::string& path) {
  ServiceEndpoints s;
  if (path.empty()) return s;
  for (const ServiceKey& key : kServiceKeys) {
    std::optional<std::string> value = FindIniValue(path, "services", key.key);
    // An empty value is as good as a missing one: no host is empty.
    if (value && !value->empty()) s.*key.field = *value;
  }
  // Only these four spellings, in any letter case, turn verification off; any other value, or a
  // missing key, leaves it on.
  std::string verify = ToLowerWide(ReadIniValue(path, "services", "tls_verify", ""));
  if (verify == "0" || verify == "false" || verify == "no" || verify == "off") s.tls_verify = false;
  return s;
}

ServiceEndpoints LoadServiceEndpoints(const std::string& data_dir, const std::string& exe_dir) {
  return ReadServicesFile(FindServicesFile(data_dir, exe_dir));
}

std::string BrowserAddress(const std::string& value_and_path) {
  if (value_and_path.find("://") != std::string::npos) return value_and_path;
  return "http://" + value_and_path;
}

}  // namespace velmora
