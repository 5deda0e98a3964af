// Update packages over mutated archives: every item stays inside the folder
// it is unpacked into, whatever the archive says. The first byte picks
// between the item-name check alone and a whole unpack.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/unzip_package.h"

namespace {

using namespace velmora;

std::string g_root;  // holds package.zip, out/ and the untouchable sibling

void Check(bool condition) {
  if (!condition) std::abort();
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Everything below `folder`, counted.
int g_count = 0;
int CountEntry(const char*, const struct stat*, int, struct FTW*) {
  ++g_count;
  return 0;
}
int CountBelow(const std::string& folder) {
  g_count = 0;
  nftw(folder.c_str(), CountEntry, 16, FTW_PHYS);
  return g_count;
}

void ItemName(std::string_view name) {
  std::string safe = SafeItemPath(std::string(name));
  if (safe.empty()) return;
  Check(safe[0] != '/');
  Check(safe.find('\\') == std::string::npos);
  // No component may climb out.
  size_t start = 0;
  while (start <= safe.size()) {
    size_t end = safe.find('/', start);
    if (end == std::string::npos) end = safe.size();
    Check(safe.compare(start, end - start, "..") != 0);
    start = end + 1;
  }
}

void Unpack(std::string_view archive) {
  const std::string package = g_root + "package.zip";
  const std::string out = g_root + "a/out/";
  FILE* file = std::fopen(package.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(archive.data(), 1, archive.size(), file);
  std::fclose(file);
  ::mkdir((g_root + "a").c_str(), 0700);
  ::mkdir(out.c_str(), 0700);
  std::vector<UnzippedItem> items;
  UnzipPackage(package, out, "", &items);
  // Only out/ may have gained anything: a/ holds out/ alone, the root holds
  // the package and a/.
  Check(CountBelow(g_root + "a") == CountBelow(out) + 1);
  Check(CountBelow(g_root) == CountBelow(g_root + "a") + 2);
  RemoveTree(g_root + "a");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = "/tmp/velmora-fuzz-unzip-" + std::to_string(getpid()) + "/";
  RemoveTree(g_root);
  ::mkdir(g_root.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    ItemName(input);
  } else {
    Unpack(input);
  }
  return 0;
}
