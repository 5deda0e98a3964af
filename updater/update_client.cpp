/*
 * Implements the update check and the package download on libcurl easy handles. Both calls
 * initialise libcurl once per process and own their handle and header list through CurlHandle.
 * They also share the protocol, redirect, connect and stall rules set by SetCommonOptions.
 * UpdateHttpGet collects headers and body into capped strings and treats any HTTP status as
 * success. DownloadFile streams the body into a file through WriteDownload, which opens the file
 * on the first data and drives progress through the Download state.
 */
#include "updater/update_client.h"

#include <curl/curl.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/diagnostics.h"
#include "common/text.h"
#include "net/http_client.h"

namespace velmora {

const char kUpdateUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.3; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/50.0.2661.102 Safari/537.36";

namespace {

// Serves as the connect limit in milliseconds and, divided by 1000, as the 10 seconds below one
// byte per second that count as a stall.
constexpr long kTimeoutMs = 10000;

// call_once runs curl_global_init a single time per process, before the first easy handle,
// whichever thread calls first.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the header list and the easy handle on every return; curl is null when curl_easy_init
// failed, which callers check before use.
struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// What both requests share: only web schemes (a service must not make us
// read local files), redirects followed as a browser would, and time-outs on
// connecting and on a transfer that stops moving rather than on its length,
// so a large package on a slow line still arrives.
void SetCommonOptions(CURL* curl, const UpdateClientOptions& options) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUpdateUserAgent);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutMs / 1000);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.tls_verify ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.tls_verify ? 2L : 0L);
}

// These failures come before any request is sent, so they are logged as open-link errors rather
// than send errors.
bool IsConnectError(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
}

// The check's reply is a short JSON text; like the main program's client, a
// reply past the cap ends the transfer instead of growing without bound.
struct CappedText {
  std::string* text;
  size_t limit;
};

// Serves both headers and body. Returning fewer bytes than given makes libcurl abort with a write
// error: for example, a limit of 1000 with 990 held and a 20-byte chunk ends the request.
size_t AppendText(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<CappedText*>(target);
  const size_t bytes = size * count;
  if (sink->text->size() + bytes > sink->limit) return 0;
  sink->text->append(data, bytes);
  return bytes;
}

}  // namespace

bool SplitUpdateUrl(const std::string& url, std::string* scheme, std::string* host,
                    std::string* path) {
  const std::optional<AddressParts> parts = SplitAddress(url);
  if (!parts) return false;
  *scheme = parts->scheme;
  *host = parts->host;
  *path = parts->rest;
  return true;
}

bool UpdateHttpGet(const std::string& url, const std::string& referer, const std::string& cookie,
                   const UpdateClientOptions& options, UpdateResponse* response) {
  *response = UpdateResponse{};
  std::string scheme, host, path;
  if (!SplitUpdateUrl(url, &scheme, &host, &path)) {
    DebugOutput("无法匹配域名\n");
    return false;
  }
  if (scheme.empty()) scheme = "http://";
  if (path.empty() || path[0] != '/') path = "/" + path;

  InitCurlOnce();
  CurlHandle handle;
  if (!handle.curl) {
    DebugOutput(fmt::sprintf("Open link error. ErrCode=[%u]\n", unsigned{CURLE_FAILED_INIT}));
    return false;
  }
  CURL* curl = handle.curl;
  SetCommonOptions(curl, options);
  const std::string full_url = scheme + host + path;
  curl_easy_setopt(curl, CURLOPT_URL, full_url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);

  handle.headers =
      curl_slist_append(handle.headers, "Content-Type: application/x-www-form-urlencoded");
  handle.headers = curl_slist_append(handle.headers, "Accept: text/html, */*");
  if (!referer.empty()) {
    handle.headers = curl_slist_append(handle.headers, ("Referer: " + referer).c_str());
  }
  if (!cookie.empty()) {
    handle.headers = curl_slist_append(handle.headers, ("Cookie: " + cookie).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

  CappedText headers{&response->headers, options.max_response_bytes};
  CappedText body{&response->body, options.max_response_bytes};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendText);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  CURLcode code = curl_easy_perform(curl);
  // A reply that passes the cap ends here as a write error and is logged as a send error.
  if (code != CURLE_OK) {
    DebugOutput(fmt::sprintf(IsConnectError(code) ? "Open link error. ErrCode=[%u]\n"
                                                  : "Send request error. ErrCode=[%u]\n",
                             unsigned{code}));
    return false;
  }
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response->status_code) != CURLE_OK) {
    DebugOutput("HttpQueryInfo HTTP_QUERY_STATUS_CODE error.\n");
    return false;
  }
  response->body_ansi = Utf8ToAnsi(response->body);
  return true;
}

namespace {

// Holds the per-transfer state shared by DownloadFile and WriteDownload; curl, path and view are
// borrowed and must outlive the transfer.
struct Download {
  CURL* curl = nullptr;
  const std::string* path = nullptr;
  ProgressView* view = nullptr;
  // The minimum growth in percent between two progress updates; DownloadFile raises anything below
  // 1 to 1.
  uint64_t step = 5;
  FILE* file = nullptr;
  bool open_failed = false;
  bool write_failed = false;
  // The announced content length, or -1 when the server gave none; it is read when the file is
  // opened.
  curl_off_t length = -1;
  uint64_t received = 0;
  uint64_t shown = 0;

  // The file is created once the server answers, so an unreachable server
  // leaves nothing behind.
  bool Open() {
    if (file) return true;
    long status = 0;
    // The status is only logged; the file is created whatever the server answered.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    DebugOutput(fmt::sprintf("dwStatus:%d\n", static_cast<int>(status)));
    DebugOutput(fmt::sprintf("filesize:%ld\n", static_cast<long>(length)));
    file = std::fopen(path->c_str(), "wb");
    if (!file) open_failed = true;
    return file != nullptr;
  }

  void Report() {
    if (length <= 0) return;
    // For example, 4 MB of an announced 8 MB is 50; with step 5 and 45 last shown, 50 is shown
    // next.
    uint64_t percent = received * 100 / static_cast<uint64_t>(length);
    if (percent > 105) return;  // the announced length was wrong
    uint64_t value = std::min<uint64_t>(percent, 100);
    // 100 is shown once even when it is less than a step above the last value, for example 98 then
    // 100 with step 5.
    if (value >= shown + step || (value == 100 && shown != 100)) {
      shown = value;
      view->SetProgress(static_cast<int>(value));
    }
  }
};

size_t WriteDownload(char* data, size_t size, size_t count, void* target) {
  auto* download = static_cast<Download*>(target);
  size_t bytes = size * count;
  // The first chunk opens the file; a failed open or write returns 0, which makes libcurl stop
  // with a write error.
  if (!download->Open()) return 0;
  if (std::fwrite(data, 1, bytes, download->file) != bytes) {
    download->write_failed = true;
    return 0;
  }
  download->received += bytes;
  download->Report();
  return bytes;
}

}  // namespace

bool DownloadFile(const std::string& url, const std::string& path, int step, ProgressView& view,
                  const UpdateClientOptions& options) {
  InitCurlOnce();
  CurlHandle handle;
  if (!handle.curl) return false;
  CURL* curl = handle.curl;
  SetCommonOptions(curl, options);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  handle.headers = curl_slist_append(handle.headers, "Pragma: no-cache");
  handle.headers = curl_slist_append(handle.headers, "Cache-Control: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

  Download download;
  download.curl = curl;
  download.path = &path;
  download.view = &view;
  download.step = static_cast<uint64_t>(std::max(step, 1));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteDownload);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) download.Open();  // an empty body still makes an (empty) file
  bool ok = code == CURLE_OK && download.file != nullptr;
  // A failing fclose can lose buffered data, so it also fails the download.
  if (download.file && std::fclose(download.file) != 0) ok = false;
  if (!ok) {
    // Only the first matching cause is logged. An open or write failure also ends curl with a
    // write error, so those two are checked first.
    if (download.open_failed) {
      DebugOutput(fmt::sprintf("DownloadFile: cannot create %s\n", path));
    } else if (download.write_failed) {
      DebugOutput(fmt::sprintf("DownloadFile: cannot write %s\n", path));
    } else if (code != CURLE_OK) {
      DebugOutput(fmt::sprintf("DownloadFile: %s (ErrCode=[%u])\n", curl_easy_strerror(code),
                               unsigned{code}));
    }
    // A partial package must not be mistaken for a whole one later.
    if (download.file) std::remove(path.c_str());
  }
  return ok;
}

}  // namespace velmora
