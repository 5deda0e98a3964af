// The per-user registry stand-in: one INI-style file in which every registry
// key path (e.g. "SOFTWARE\Velmora") is a section and every value a
// "name=text" line. Only text values exist.
//
// The file is $VELMORA_REGISTRY_FILE when set (tests use it), else
// $XDG_CONFIG_HOME/velmora/registry, else ~/.config/velmora/registry. Every
// write replaces the file atomically (platform/ini_file.h); a file that is
// missing or cannot be read reads as empty.
//
// Thread safety: as platform/ini_file.h.
#pragma once

#include <optional>
#include <string>

namespace velmora {

std::string RegistryFilePath();

// The text of value_name under key_path, or std::nullopt when the key or the
// value is missing.
std::optional<std::string> RegistryFileRead(const std::string& key_path,
                                            const std::string& value_name);

// Stores text as value_name under key_path, creating the file, its folder and
// the key as needed. False when it cannot be stored (see WriteIniValue).
bool RegistryFileWrite(const std::string& key_path, const std::string& value_name,
                       const std::string& text);

}  // namespace velmora
