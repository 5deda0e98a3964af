// libcurl, opened by name when the first transfer needs it instead of being
// linked: the library and the dozens it pulls in (TLS, Kerberos, LDAP, SSH)
// would otherwise be loaded and relocated before the desktop program's first
// window, which makes no request. A program that links or defines these
// functions itself (a benchmark timing the transfers) has its own used.
//
// Thread safety: Curl() may be called from any thread; the library is opened
// once.
#pragma once

#include <curl/curl.h>

#include <string>

namespace velmora {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The library's functions; null when libcurl cannot be opened, with the
// reason in `why` when given.
const CurlLibrary* Curl(std::string* why = nullptr);

}  // namespace velmora
