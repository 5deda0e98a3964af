#include "net/curl_library.h"

#include <string>

#include "common/diagnostics.h"
#include "common/shared_library.h"

namespace velmora {

const CurlLibrary* Curl() {
  static const CurlLibrary* const curl = []() -> const CurlLibrary* {
    std::string why;
    void* library = OpenLibraryUnlessLinked("libcurl.so.4", "curl_easy_init", &why);
    static CurlLibrary functions;
    bool complete = FindFunction(library, "curl_global_init", functions.global_init) &&
                    FindFunction(library, "curl_easy_init", functions.easy_init) &&
                    FindFunction(library, "curl_easy_setopt", functions.easy_setopt) &&
                    FindFunction(library, "curl_easy_perform", functions.easy_perform) &&
                    FindFunction(library, "curl_easy_getinfo", functions.easy_getinfo) &&
                    FindFunction(library, "curl_easy_cleanup", functions.easy_cleanup) &&
                    FindFunction(library, "curl_easy_strerror", functions.easy_strerror) &&
                    FindFunction(library, "curl_slist_append", functions.slist_append) &&
                    FindFunction(library, "curl_slist_free_all", functions.slist_free_all);
    if (!complete) {
      DebugOutput("libcurl cannot be used: " + (why.empty() ? "a function is missing" : why));
      return nullptr;
    }
    return &functions;
  }();
  return curl;
}

}  // namespace velmora
