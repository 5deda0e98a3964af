/*
 * Opens libcurl by name on first use and fills a CurlLibrary table with its functions. A
 * function-local static makes the lookup happen once, so every later call gets the same table, or
 * the same null on failure.
 */
#include "net/curl_library.h"

#include "common/shared_library.h"

namespace velmora {
namespace {

// The && chain stops at the first missing symbol, and the whole lookup then fails.
bool FindCurlFunctions(void* library, CurlLibrary& f) {
  return FindFunction(library, "curl_global_init", f.global_init) &&
         FindFunction(library, "curl_easy_init", f.easy_init) &&
         FindFunction(library, "curl_easy_setopt", f.easy_setopt) &&
         FindFunction(library, "curl_easy_perform", f.easy_perform) &&
         FindFunction(library, "curl_easy_getinfo", f.easy_getinfo) &&
         FindFunction(library, "curl_easy_cleanup", f.easy_cleanup) &&
         FindFunction(library, "curl_easy_strerror", f.easy_strerror) &&
         FindFunction(library, "curl_slist_append", f.slist_append) &&
         FindFunction(library, "curl_slist_free_all", f.slist_free_all);
}

}  // namespace

const CurlLibrary* Curl(std::string* why) {
  static const LibraryFunctions<CurlLibrary> curl("libcurl.so.4", "curl_easy_init",
                                                  FindCurlFunctions);
  return curl.Get(why);
}

}  // namespace velmora
