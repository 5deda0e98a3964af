// Private-profile (INI) files, read and written one value at a time.
//
// Format: "[section]" lines open sections; "key=value" lines inside them hold
// values; lines starting with ';' or '#', blank lines and anything else are
// kept but carry no value. Sections and keys match without regard to ASCII
// case; the first match wins. Blanks (spaces, tabs) around section names,
// keys and values are not part of them; everything else of a value is kept
// byte for byte (no code set conversion, no quote removal).
//
// A write changes only the one line it concerns (or adds it, and the section
// when missing, creating the file); every other byte of the file stays as it
// was. The new content goes to a temporary file in the same folder, is
// flushed to disk and renamed over the old file, so a reader sees the old or
// the new file, never half of one, and a crash never leaves a torn file.
//
// Thread safety: any thread may call these at any time; writes within this
// process are serialised, so concurrent writes to one file lose nothing.
// Writers in other processes are not coordinated (last rename wins).
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The value of key in section, or std::nullopt when the file, the section or
// the key is missing (or the file cannot be read).
std::optional<std::string> FindIniValue(const std::string& path, const std::string& section,
                                        const std::string& key);

// The value of key in section, or default_value when it is missing.
std::string ReadIniValue(const std::string& path, const std::string& section,
                         const std::string& key, const std::string& default_value);

// Writes key=value into section. Returns false, leaving the file untouched,
// when the file cannot be written (missing folder, no permission) or when a
// name or the value cannot be stored in the format: an empty section or key,
// a line break anywhere, ']' in the section, '=' in the key, or a key that
// starts with '[', ';' or '#'.
bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value);

}  // namespace velmora
