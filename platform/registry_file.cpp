/*
 * Maps registry reads and writes onto one INI file: key paths become sections and value names
 * become keys. The file is found again by RegistryFilePath on every call, so a changed variable
 * takes effect at once.
 */
#include "platform/registry_file.h"

#include <stdlib.h>

#include "platform/folders.h"
#include "platform/ini_file.h"

namespace velmora {

std::string RegistryFilePath() {
  const char* overridden = getenv("VELMORA_REGISTRY_FILE");
  // An empty variable counts as unset.
  if (overridden && *overridden) return overridden;
  return UserConfigFolder() + "velmora/registry";
}

std::optional<std::string> RegistryFileRead(const std::string& key_path,
                                            const std::string& value_name) {
  return FindIniValue(RegistryFilePath(), key_path, value_name);
}

bool RegistryFileWrite(const std::string& key_path, const std::string& value_name,
                       const std::string& text) {
  std::string path = RegistryFilePath();
  size_t slash = path.rfind('/');
  // Makes the parent folder first, e.g. "/home/u/.config/velmora/registry" gives
  // "/home/u/.config/velmora/"; a path with no slash, or only a leading one, skips this.
  if (slash != std::string::npos && slash > 0) CreateFolders(path.substr(0, slash + 1));
  return WriteIniValue(path, key_path, value_name, text);
}

}  // namespace velmora
