#include "net/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "common/diagnostics.h"

namespace velmora {
namespace {

// The program's own definition first, then the library's.
template <class Function>
bool Find(void* library, const char* name, Function& function) {
  void* found = dlsym(RTLD_DEFAULT, name);
  if (!found && library) found = dlsym(library, name);
  function = reinterpret_cast<Function>(found);
  return found != nullptr;
}

}  // namespace

const CurlLibrary* Curl() {
  static const CurlLibrary* const curl = []() -> const CurlLibrary* {
    // Never closed: handles may live until the process ends.
    void* library = nullptr;
    const char* why = "a function is missing";
    if (!dlsym(RTLD_DEFAULT, "curl_easy_init")) {
      library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
      if (!library) why = dlerror();
    }
    static CurlLibrary functions;
    bool complete = Find(library, "curl_global_init", functions.global_init) &&
                    Find(library, "curl_easy_init", functions.easy_init) &&
                    Find(library, "curl_easy_setopt", functions.easy_setopt) &&
                    Find(library, "curl_easy_perform", functions.easy_perform) &&
                    Find(library, "curl_easy_getinfo", functions.easy_getinfo) &&
                    Find(library, "curl_easy_cleanup", functions.easy_cleanup) &&
                    Find(library, "curl_easy_strerror", functions.easy_strerror) &&
                    Find(library, "curl_slist_append", functions.slist_append) &&
                    Find(library, "curl_slist_free_all", functions.slist_free_all);
    if (!complete) {
      DebugOutput(std::string("libcurl cannot be used: ") + why);
      return nullptr;
    }
    return &functions;
  }();
  return curl;
}

}  // namespace velmora
