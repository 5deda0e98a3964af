// The updater's own HTTP client over libcurl: the update check and the
// package download. Its request rules differ from the main program's
// (net/http_client.h): a browser user agent, a fixed header set, no cookie
// jar, and 10-second limits on connecting and on a stalled transfer.
//
// Thread safety: every function is independent and may run on any thread;
// nothing is shared between calls. Failures are returned as false and
// described on the diagnostic channel.
#pragma once

#include <string>

#include "app/progress_view.h"
#include "net/http_client.h"

namespace velmora {

// The browser user agent the update service expects.
extern const char kUpdateUserAgent[];

struct UpdateClientOptions {
  // Verify the server certificate of https:// addresses.
  bool tls_verify = true;
  // A check reply larger than this ends as a failed request.
  size_t max_response_bytes = HttpClient::kMaxResponseBytes;
};

struct UpdateResponse {
  long status_code = 0;
  std::string headers;    // raw response headers
  std::string body;       // as received
  std::string body_ansi;  // the body converted from UTF-8 to the process code set
};

// Splits an address of the form "[http[s]://]host[:port]/path?query" into
// scheme ("" when absent), host with port, and the rest. Returns false when
// no host can be found.
bool SplitUpdateUrl(const std::string& url, std::string* scheme, std::string* host,
                    std::string* path);

// One GET of url (scheme optional: plain HTTP unless "https://"), with
// "Referer:" and "Cookie:" headers when those are not empty. Any HTTP status
// is a success; false only when the address does not split or the transfer
// fails (connect, send, receive, 10-second stall).
bool UpdateHttpGet(const std::string& url, const std::string& referer, const std::string& cookie,
                   const UpdateClientOptions& options, UpdateResponse* response);

// Downloads url into the file at path (created or truncated). Progress goes
// to view.SetProgress when the server gives the length: a new value is shown
// once it has grown by at least `step` percent, and 100 when the transfer
// completes. The HTTP status plays no part (a 404 page is still a finished
// download). Returns false when the server cannot be reached, the file
// cannot be written, or the transfer breaks off.
bool DownloadFile(const std::string& url, const std::string& path, int step, ProgressView& view,
                  const UpdateClientOptions& options = {});

}  // namespace velmora
