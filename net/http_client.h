// The blocking HTTP client every network exchange of the program goes
// through (service calls, uploads, downloads, the affiliate platform's pages).
//
// One call is one GET or POST over a fresh libcurl easy handle: a fixed set of
// request headers, optional Referer and Cookie headers, redirects followed,
// and a response record that holds the body as received (UTF-8) and converted
// to the ANSI code page. Each step is written to the request log in debug mode.
//
// Thread safety: an HttpClient is cheap; create one on the thread that uses it.
// Different clients may run requests at the same time on different threads
// (libcurl's process-wide set-up happens exactly once, whoever comes first).
// One client object must not be used by two threads at once.
//
// Failure: Get and Post return false when the URL is empty, the transfer failed
// (connection, time-out, TLS, response over the size cap) or an exception was
// raised; `error` then says why (except for an empty URL, which leaves the
// response untouched). HTTP error statuses are completed transfers: true, with
// `status` set. Nothing throws out of the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/log_writer.h"

namespace velmora {

// What one request brought back. All fields are byte strings; every request
// resets them first, so a record may be reused.
struct HttpResponse {
  // The final URL after redirects, only when it differs from the requested
  // one (compared with the ANSI form of the request URL); empty otherwise.
  std::string effective_url;
  // `body` converted from UTF-8 to the ANSI code page; empty with `body`.
  std::string text;
  // The response body bytes as received; empty after a failed transfer
  // (whatever part of it had arrived is dropped, as are the headers).
  std::string body;
  // Why the transfer failed (libcurl's error text, or the client's own reason
  // for a response over the size cap); empty when it completed.
  std::string error;
  // Every response header line of every response in the redirect chain, in
  // the order received, line ends included.
  std::string headers;
  // For each "Set-Cookie:" line of `headers` that has a ";" on it, the text
  // between the colon and the first ";" (leading blank kept), followed by ";".
  std::string cookies;
  // HTTP status of the last response; 0 when none arrived.
  int32_t status = 0;
};

class HttpClient {
 public:
  // Largest response (all header lines plus the body) a request accepts by
  // default; a larger one ends as a failed transfer rather than filling memory.
  static constexpr size_t kMaxResponseBytes = size_t{256} << 20;

  // `log_dir` is the folder of the request log (created when missing).
  // `tls_verify` is the services setting of the same name: true keeps
  // certificate and host-name checks against the system's CA store; false
  // turns both off, for test deployments with self-signed certificates only.
  explicit HttpClient(const std::string& log_dir, bool tls_verify = true);

  // GET `url`. Empty `referer` / `cookie` leave that header out. Texts are
  // UTF-8; URL, referer and cookie go on the wire in the ANSI code page.
  bool Get(HttpResponse& response, const std::string& url, const std::string& referer = {},
           const std::string& cookie = {});

  // POST the form `body` (sent as its UTF-8 bytes; empty sends no fields).
  bool Post(HttpResponse& response, const std::string& url, const std::string& body,
            const std::string& referer = {}, const std::string& cookie = {});

  // Lowers (or raises) the response size cap of this client; for tests.
  void set_max_response_bytes(size_t bytes) { max_response_bytes_ = bytes; }

 private:
  bool Request(HttpResponse& response, const std::string& url, const std::string* post_body,
               const std::string& referer, const std::string& cookie);

  RequestLog log_;
  bool tls_verify_;
  size_t max_response_bytes_ = kMaxResponseBytes;
};

// Test seam for the callers of the client: makes chosen requests of every
// HttpClient in the process fail like an unreachable host (false, `error` =
// kInjectedFaultError, the usual request-log lines) without any network
// traffic. Requests are numbered from 0 in the order they start after Arm;
// a request with an empty URL is not a request and is not counted.
// All functions are thread-safe. Production code never calls them.
class HttpFaultInjector {
 public:
  static constexpr const char* kInjectedFaultError = "injected fault: request not sent";

  // Fails requests number `first` .. `first + count - 1`; a negative `count`
  // fails every request from `first` on (a host that stays down). Resets the
  // counters.
  static void Arm(int64_t first, int64_t count = 1);
  // Lets every request through again; the counters keep their values.
  static void Disarm();
  // Requests started since the last Arm (while armed).
  static int64_t RequestsSeen();
  // Requests failed on purpose since the last Arm.
  static int64_t FaultsInjected();

  // Decides for one starting request; called by the client only.
  static bool ShouldFail();
};

// Arms the injector for the lifetime of a test scope and disarms it after.
class ScopedHttpFault {
 public:
  explicit ScopedHttpFault(int64_t first, int64_t count = 1) {
    HttpFaultInjector::Arm(first, count);
  }
  ~ScopedHttpFault() { HttpFaultInjector::Disarm(); }
  ScopedHttpFault(const ScopedHttpFault&) = delete;
  ScopedHttpFault& operator=(const ScopedHttpFault&) = delete;
};

// The `cookies` text of a response from its `headers`: the pattern
// "Set-Cookie:(.*?);" (case-sensitive, "." not crossing a line end) applied
// repeatedly, each first group followed by ";". Pure function, thread-safe.
std::string ExtractSetCookies(const std::string& headers);

// The value of cookie `name` in a cookie text such as "a=1; _tb_token_=x":
// the text after the first occurrence of name + "=" (wherever it starts, even
// inside another cookie's name) up to the next ";" or the end. No value when
// name + "=" does not occur. Pure function, thread-safe.
std::optional<std::string> CookieValue(const std::string& cookie_text, const std::string& name);

// An address as pages and replies write it, "[http[s]://]host[:port]/path?query",
// in three parts: the scheme with its "://" ("" when absent), the host with
// its port, and the rest up to the first '"', '\'', '<', '>' or ';'.
struct AddressParts {
  std::string scheme;
  std::string host;
  std::string rest;
};

// Reads the first address in `text`: the host begins at the first ASCII
// letter, digit, '_', '.' or '-' and runs over those, then over a port
// (':' and digits; ',', '{' and '}' are taken there too, as addresses have
// always been read); "http://" or "https://" just before a host character
// is the scheme. No value when `text` holds no host character. A plain scan,
// linear in the text, so a page of any length is safe to read.
// Pure function, thread-safe.
std::optional<AddressParts> SplitAddress(std::string_view text);

}  // namespace velmora
