#include "net/http_client.h"

#include <fmt/printf.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "net/curl_library.h"

namespace velmora {
namespace {

// The agent the services and the affiliate pages have always seen from us.
constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.3; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/50.0.2661.102 Safari/537.36";
static_assert(sizeof(kUserAgent) - 1 == 109);

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 15;
// Same as newer libcurl's default, fixed here so a redirect loop ends the same
// way whatever libcurl the machine has.
constexpr long kMaxRedirects = 30;

constexpr char kCookiePrefix[] = "Set-Cookie:";

// libcurl's process-wide set-up, done once even when two threads make their
// first request together, and never undone.
CURLcode GlobalInit(const CurlLibrary& curl) {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [&curl] { result = curl.global_init(CURL_GLOBAL_ALL); });
  return result;
}

// Shared by the header and the body sink of one transfer, so the size cap
// covers both together.
struct Transfer {
  size_t received = 0;
  size_t cap = 0;
  bool over_cap = false;
  bool out_of_memory = false;
};

struct Sink {
  Transfer* transfer;
  std::string* target;
};

// One callback for header lines and body data: append the chunk to its
// target. Returning less than the chunk size makes libcurl abort the transfer.
size_t AppendChunk(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  Transfer& transfer = *sink->transfer;
  const size_t bytes = size * count;
  if (bytes > transfer.cap - transfer.received) {
    transfer.over_cap = true;
    return 0;
  }
  try {
    sink->target->append(data, bytes);
  } catch (...) {  // nothing may unwind through libcurl
    transfer.out_of_memory = true;
    return 0;
  }
  transfer.received += bytes;
  return bytes;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { Curl()->easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { Curl()->slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void Append(const CurlLibrary& curl, SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl.slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

struct FaultPlan {
  std::mutex mutex;
  bool armed = false;
  int64_t first = 0;
  int64_t count = 0;
  int64_t seen = 0;
  int64_t injected = 0;
};

FaultPlan& Faults() {
  static FaultPlan plan;
  return plan;
}

}  // namespace

HttpClient::HttpClient(const std::string& log_dir, bool tls_verify)
    : log_(log_dir), tls_verify_(tls_verify) {}

bool HttpClient::Get(HttpResponse& response, const std::string& url, const std::string& referer,
                     const std::string& cookie) {
  return Request(response, url, nullptr, referer, cookie);
}

bool HttpClient::Post(HttpResponse& response, const std::string& url, const std::string& body,
                      const std::string& referer, const std::string& cookie) {
  return Request(response, url, &body, referer, cookie);
}

bool HttpClient::Request(HttpResponse& response, const std::string& url,
                         const std::string* post_body, const std::string& referer,
                         const std::string& cookie) {
  if (url.empty()) return false;
  try {
    std::string address = url;
    if (address.starts_with("//") && Utf8ToUtf16(address).size() > 3) address.insert(0, "http:");
    log_.Write("本次Http请求地址：" + address);

    const std::string ansi_url = WideToAnsi(address);
    response = HttpResponse{};

    auto finish = [&](bool completed) {
      DebugOutput("本次Http请求完成");
      log_.Write("本次Http请求完成");
      if (!response.body.empty()) response.text = Utf8ToAnsi(response.body);
      return completed;
    };
    auto fail = [&](const std::string& why) {
      // What arrived of a failed transfer is no reply: drop it rather than
      // keep (and convert) up to the size cap of a broken download.
      std::string().swap(response.body);
      std::string().swap(response.headers);
      response.error = why;
      log_.Write("本次Http请求失败：" + AnsiToWide(why));
      return finish(false);
    };

    if (HttpFaultInjector::ShouldFail()) return fail(HttpFaultInjector::kInjectedFaultError);

    std::string unusable;
    const CurlLibrary* library = Curl(&unusable);
    if (library == nullptr) return fail("libcurl cannot be loaded: " + unusable);
    const CurlLibrary& curl = *library;

    SlistPtr header_list;
    Append(curl, header_list, std::string("User-Agent:") + kUserAgent);
    Append(curl, header_list, "Content-Type:application/x-www-form-urlencoded;charset=UTF-8");
    Append(curl, header_list, "Accept:*/*");
    Append(curl, header_list, "Cache-Control: no-cache");
    if (!referer.empty()) Append(curl, header_list, "Referer:" + WideToAnsi(referer));
    if (!cookie.empty()) Append(curl, header_list, "Cookie:" + WideToAnsi(cookie));

    const CURLcode init = GlobalInit(curl);
    if (init != CURLE_OK) return fail(curl.easy_strerror(init));
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
    if (!easy) return fail("could not create a libcurl transfer handle");
    CURL* handle = easy.get();

    Transfer transfer;
    transfer.cap = max_response_bytes_;
    Sink header_sink{&transfer, &response.headers};
    Sink body_sink{&transfer, &response.body};
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl.easy_setopt(handle, CURLOPT_URL, ansi_url.c_str());
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl.easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    if (post_body != nullptr) {
      // The body is already UTF-8, which is what goes on the wire; passing it
      // through the ANSI code page would turn characters it lacks into "?".
      // An explicit size keeps libcurl from reading an empty body from stdin.
      curl.easy_setopt(handle, CURLOPT_POST, 1L);
      curl.easy_setopt(handle, CURLOPT_POSTFIELDS, post_body->c_str());
      curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(post_body->size()));
    }
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl.easy_setopt(handle, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    // The client carries the affiliate platform's session cookies: without
    // certificate checks anyone on the path could read them.
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, tls_verify_ ? 1L : 0L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, tls_verify_ ? 2L : 0L);
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Addresses can come from servers (result downloads, redirects); only web
    // addresses may be fetched, never local files or other protocols.
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, AppendChunk);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, &header_sink);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendChunk);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &body_sink);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode code = curl.easy_perform(handle);
    if (code != CURLE_OK) {
      std::string why;
      if (transfer.over_cap) {
        why = fmt::sprintf("response larger than %u bytes; transfer stopped",
                           static_cast<unsigned long long>(transfer.cap));
      } else if (transfer.out_of_memory) {
        why = "out of memory while receiving the response";
      } else {
        why = error_buffer[0] != '\0' ? error_buffer : curl.easy_strerror(code);
      }
      easy.reset();
      return fail(why);
    }

    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    const char* effective = nullptr;
    curl.easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective != nullptr && ansi_url != effective) response.effective_url = effective;
    response.cookies = ExtractSetCookies(response.headers);
    easy.reset();
    return finish(true);
  } catch (...) {
    try {
      log_.Write(post_body != nullptr ? "Post请求时发生异常" : "Get请求时发生异常");
    } catch (...) {
    }
    return false;
  }
}

std::string ExtractSetCookies(const std::string& headers) {
  // Hand-written rather than std::regex: the library's matcher recurses per
  // character, and one long header line from a hostile server overflows the
  // stack (200 KB is enough on an 8 MB main thread). Same matches as the pattern: the
  // leftmost "Set-Cookie:" with a ";" before the end of its line, lazily up to
  // that ";", then on after it.
  constexpr size_t kPrefixLength = sizeof(kCookiePrefix) - 1;
  std::string cookies;
  size_t pos = 0;
  while (true) {
    const size_t start = headers.find(kCookiePrefix, pos);
    if (start == std::string::npos) break;
    const size_t value = start + kPrefixLength;
    const size_t end = headers.find_first_of(";\r\n", value);
    if (end == std::string::npos) break;
    if (headers[end] == ';') {
      cookies.append(headers, value, end - value);
      cookies += ';';
      pos = end + 1;
    } else {
      // No ";" on this line: no match can start anywhere before its end.
      pos = end;
    }
  }
  return cookies;
}

std::optional<std::string> CookieValue(const std::string& cookie_text, const std::string& name) {
  const std::string key = name + "=";
  const size_t found = cookie_text.find(key);
  if (found == std::string::npos) return std::nullopt;
  const size_t value = found + key.size();
  const size_t end = cookie_text.find(';', value);
  return cookie_text.substr(value, end == std::string::npos ? std::string::npos : end - value);
}

std::optional<AddressParts> SplitAddress(std::string_view text) {
  auto host_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  };
  auto port_char = [](char c) {
    return c == ':' || (c >= '0' && c <= '9') || c == ',' || c == '{' || c == '}';
  };
  size_t at = 0;
  while (at < text.size() && !host_char(text[at])) ++at;
  if (at == text.size()) return std::nullopt;
  AddressParts parts;
  for (std::string_view scheme : {"https://", "http://"}) {
    const size_t host = at + scheme.size();
    if (text.substr(at).starts_with(scheme) && host < text.size() && host_char(text[host])) {
      parts.scheme = scheme;
      break;
    }
  }
  const size_t host = at + parts.scheme.size();
  size_t end = host;
  while (end < text.size() && host_char(text[end])) ++end;
  while (end < text.size() && port_char(text[end])) ++end;
  parts.host = text.substr(host, end - host);
  const size_t rest_end = std::min(text.find_first_of("\"'<>;", end), text.size());
  parts.rest = text.substr(end, rest_end - end);
  return parts;
}

void HttpFaultInjector::Arm(int64_t first, int64_t count) {
  FaultPlan& plan = Faults();
  std::lock_guard lock(plan.mutex);
  plan.armed = true;
  plan.first = first;
  plan.count = count;
  plan.seen = 0;
  plan.injected = 0;
}

void HttpFaultInjector::Disarm() {
  FaultPlan& plan = Faults();
  std::lock_guard lock(plan.mutex);
  plan.armed = false;
}

int64_t HttpFaultInjector::RequestsSeen() {
  FaultPlan& plan = Faults();
  std::lock_guard lock(plan.mutex);
  return plan.seen;
}

int64_t HttpFaultInjector::FaultsInjected() {
  FaultPlan& plan = Faults();
  std::lock_guard lock(plan.mutex);
  return plan.injected;
}

bool HttpFaultInjector::ShouldFail() {
  FaultPlan& plan = Faults();
  std::lock_guard lock(plan.mutex);
  if (!plan.armed) return false;
  const int64_t number = plan.seen++;
  const bool fail = number >= plan.first && (plan.count < 0 || number - plan.first < plan.count);
  if (fail) ++plan.injected;
  return fail;
}

}  // namespace velmora
