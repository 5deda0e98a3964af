// Routing and pages: how a request reaches a service handler (recorded,
// host faults applied), the JSON reply helpers the services share, the home
// page, and the order API's prepared results.
#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "sandbox/random.h"
#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// The request log keeps the latest requests within both bounds.
constexpr size_t kMaxRecordedRequests = 200000;
// The byte bound counts only each entry's path and body, not its headers.
constexpr size_t kMaxRecordedBytes = 512u << 20;
// Past this count, prepared results are dropped oldest first (see PrepareResult).
constexpr size_t kMaxPreparedResults = 20000;

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "::ffff:127.0.0.1";
}

}  // namespace

// A function-local thread_local, so each server thread has its own flag; Route's wrapper sets it
// before any handler runs.
bool& InSandboxHandler() {
  thread_local bool in_handler = false;
  return in_handler;
}

void SetJson(httplib::Response& res, const std::string& json, int http_status) {
  res.status = http_status;
  res.set_content(json, "application/json;charset=UTF-8");
}

// Everything after the first '?' of the raw target is parsed; a target without '?' gives no
// fields.
FormFields QueryFields(const httplib::Request& req) {
  const size_t question = req.target.find('?');
  if (question == std::string::npos) return {};
  return ParseForm(std::string_view(req.target).substr(question + 1));
}

void WriteString(JsonWriter& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

StatusReply::StatusReply(int status, const std::string* msg) {
  w.StartObject();
  w.Key("status");
  w.Int(status);
  if (msg != nullptr) WriteString(w, "msg", *msg);
}

// Call once, after every member has been written through w: this closes the object the constructor
// opened.
std::string StatusReply::Text() {
  w.EndObject();
  return buffer.GetString();
}

// Example: StatusJson(0, "ok") gives {"status":0,"msg":"ok"}.
std::string StatusJson(int status, const std::string& msg) {
  return StatusReply(status, &msg).Text();
}

// Backslash-escapes each regex metacharacter so a configured base path matches literally; "/a.b"
// becomes "/a\.b".
std::string Sandbox::Impl::Rx(const std::string& literal_path) {
  std::string out;
  for (char c : literal_path) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Taken under the mutex so sequence numbers follow the order in which entries enter the log.
uint64_t Sandbox::Impl::Record(SandboxHost host, const httplib::Request& req) {
  std::lock_guard lock(mutex);
  RecordedRequest entry;
  entry.seq = next_seq++;
  entry.host = host;
  entry.method = req.method;
  // The target keeps the query string; the decoded path is used only when the target is empty.
  entry.path = req.target.empty() ? req.path : req.target;
  entry.body = req.body;
  entry.headers.assign(req.headers.begin(), req.headers.end());
  log_bytes += entry.path.size() + entry.body.size();
  log.push_back(std::move(entry));
  // Evicts oldest first until both bounds hold, so one huge body can push out many small entries;
  // an entry that alone exceeds the byte bound empties the log, itself included.
  while (log.size() > kMaxRecordedRequests || log_bytes > kMaxRecordedBytes) {
    log_bytes -= log.front().path.size() + log.front().body.size();
    log.pop_front();
  }
  return next_seq - 1;
}

// Called without the mutex held; unique_lock because the condition variable releases it while
// waiting.
void Sandbox::Impl::Delay(SandboxHost host, int delay_seconds) {
  std::unique_lock lock(mutex);
  const int h = static_cast<int>(host);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(delay_seconds);
  // A change of the host's faults (or a stop) cuts the wait short.
  const HostFault at_start = faults.hosts[h];
  // Returns at the deadline, on stopping, or when any field of this host's fault differs; spurious
  // wakeups just recheck the predicate.
  wake.wait_until(lock, deadline, [&] { return stopping || !(faults.hosts[h] == at_start); });
}

// The Host header is used as sent, so a client that reached the sandbox under another name gets
// links back under that name.
std::string Sandbox::Impl::Origin(const httplib::Request& req, SandboxHost host) const {
  std::string authority = req.get_header_value("Host");
  if (authority.empty()) {
    authority = fmt::format("127.0.0.1:{}", hosts[static_cast<int>(host)].port.load());
  }
  return "http://" + authority;
}

// Every route, control or not, goes through this wrapper; the request is recorded first, so
// refused and faulted requests also appear in the log.
void Sandbox::Impl::Route(httplib::Server& server, SandboxHost host, const std::string& method,
                          const std::string& pattern, Handler handler, bool control) {
  auto wrapped = [this, host, handler = std::move(handler), control](const httplib::Request& req,
                                                                     httplib::Response& res) {
    InSandboxHandler() = true;
    Record(host, req);
    if (control) {
      // Control routes skip the delay, 500 and HTML faults and check the caller's address instead.
      if (!IsLoopback(req.remote_addr)) {
        res.status = 403;
        res.set_content("control endpoint answers loopback callers only\n", "text/plain");
        return;
      }
      handler(req, res, host);
      return;
    }
    // Copied under the lock so the wait below runs unlocked and SetFaults can proceed meanwhile.
    HostFault fault;
    {
      std::lock_guard lock(mutex);
      fault = faults.hosts[static_cast<int>(host)];
    }
    // The delay comes first, so with a delay and an error fault both set the client waits and then
    // gets the error.
    if (fault.delay_seconds > 0) Delay(host, fault.delay_seconds);
    if (fault.http_500) {
      res.status = 500;
      res.set_content("500 Internal Server Error\n", "text/plain");
      return;
    }
    // Checked after http_500, so with both set the 500 is what the client sees.
    if (fault.non_json) {
      res.status = 200;
      res.set_content(
          "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
          "Gateway</h1></center><hr><center>nginx</center></body></html>\n",
          "text/html");
      return;
    }
    handler(req, res, host);
  };
  // Any method other than GET is registered as POST.
  if (method == "GET") {
    server.Get(pattern, wrapped);
  } else {
    // Through a content reader: the plain handler form makes the HTTP library
    // refuse any form-encoded body over 8 KB with 413, and an upload batch is
    // far larger.
    server.Post(pattern, [wrapped](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      // The request is copied so the streamed body can be appended before the shared wrapper sees
      // it; the reader accepts every chunk.
      httplib::Request full = req;
      reader([&full](const char* data, size_t length) {
        full.body.append(data, length);
        return true;
      });
      wrapped(full, res);
    });
  }
}

// Service routes come before the home page and the ".*" catch-alls; httplib tries handlers in
// registration order, so the catch-alls get only what nothing earlier matched.
void Sandbox::Impl::AddRoutes(httplib::Server& server, SandboxHost host) {
  AddControlRoutes(server, host);
  AddKarvoRoutes(server, host);
  AddPartnerRoutes(server, host);
  AddUpdateRoutes(server, host);
  AddAffiliateRoutes(server, host);
  // A home page for people who open a host in a browser.
  Route(server, host, "GET", "/",
        [this](const httplib::Request&, httplib::Response& res, SandboxHost h) {
          const SandboxPaths& p = options.paths;
          std::string accounts_html;
          for (const DemoAccount& a : DemoAccounts()) {
            accounts_html += fmt::format("<li>{} ({}): {}</li>", a.mobile, HtmlEscape(a.nickname),
                                         HtmlEscape(a.note));
          }
          for (const PlatformUser& u : PlatformUsers()) {
            accounts_html +=
                fmt::format("<li>淘宝账号 {}：会员 {}</li>", HtmlEscape(u.login_name), u.member_id);
          }
          res.set_content(
              fmt::format(
                  "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>velmora-sandbox"
                  "</title></head><body><h2>velmora-sandbox ({} host)</h2>"
                  "<p>Sandbox clock: {} (Beijing time)</p><p>Accounts (password {}):</p><ul>{}</ul>"
                  "<ul><li><a href=\"{}/\">partner system: what it holds</a></li>"
                  "<li><a href=\"{}/member/login.jhtml\">affiliate platform login</a></li>"
                  "<li><a href=\"{}/index.htm\">affiliate home</a></li>"
                  "<li><a href=\"/_sandbox/\">control: clock, ports, faults</a></li></ul>"
                  "</body></html>\n",
                  h == SandboxHost::kPrimary ? "primary" : "backup", BeijingTimeText(clock.Now()),
                  kDemoPassword, accounts_html, HtmlEscape(p.upload_api),
                  HtmlEscape(p.taobao_login), HtmlEscape(p.affiliate_main)),
              "text/html;charset=utf-8");
        });
  // Anything else is recorded too, and answered 404 (after the host faults).
  auto not_found = [](const httplib::Request&, httplib::Response& res, SandboxHost) {
    res.status = 404;
    res.set_content("404 Not Found\n", "text/plain");
  };
  Route(server, host, "GET", ".*", not_found);
  Route(server, host, "POST", ".*", not_found);
}

std::string Sandbox::Impl::PrepareResult(const PreparedResult& result) {
  std::lock_guard lock(mutex);
  const uint64_t n = next_result++;
  // The id is n in hex followed by eight hex digits from a stream seeded by options.seed and n, so
  // one seed gives the same ids in the same order; n = 26 starts the id with "1a".
  const std::string id =
      fmt::format("{:x}{:08x}", n, SandboxRandom(MixSeed(options.seed, n)).Next() & 0xffffffffu);
  results[id] = result;
  result_order.push_back(id);
  // One id is added per call, so at most one old result is dropped, after which FindResult misses
  // for it.
  if (result_order.size() > kMaxPreparedResults) {
    results.erase(result_order.front());
    result_order.pop_front();
  }
  return id;
}

// Copies the result out under the lock; *result is left alone when the id is unknown.
bool Sandbox::Impl::FindResult(const std::string& id, PreparedResult* result) const {
  std::lock_guard lock(mutex);
  const auto it = results.find(id);
  if (it == results.end()) return false;
  *result = it->second;
  return true;
}

}  // namespace velmora
