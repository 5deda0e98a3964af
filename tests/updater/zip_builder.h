// Builds real zip files for the updater tests with minizip's writer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct ZipEntry {
  std::string name;     // stored as given ("../x", "/abs", "a\\b" included)
  std::string content;  // for a link: its target
  enum Kind { kFile, kFolder, kLink } kind = kFile;
  unsigned mode = 0644;      // permission bits recorded for Unix
  bool made_on_unix = true;  // false: no Unix bits, as from a Windows zip tool
};

// Writes the entries, in order, to a new zip at path. Returns false on any
// writer error.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The items of a zip held in memory, name and content, in zip order (folder
// entries included, with empty content). Empty when the bytes are no zip.
std::vector<std::pair<std::string, std::string>> ReadZipItems(const std::string& zip_bytes);

}  // namespace velmora
