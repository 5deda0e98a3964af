#include "sandbox/sandbox.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "sandbox/random.h"
#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// The request log keeps the latest requests within both bounds.
constexpr size_t kMaxRecordedRequests = 200000;
constexpr size_t kMaxRecordedBytes = 512u << 20;
constexpr size_t kMaxPreparedResults = 20000;
constexpr size_t kMaxBody = 64u << 20;

// Set while a server thread runs one of our handlers: a host must not wait
// for its own request threads to finish.
thread_local bool in_handler = false;

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "::ffff:127.0.0.1";
}

struct NamedValue {
  const char* name;
  int value;
};

constexpr NamedValue kOrderErrors[] = {
    {"none", static_cast<int>(OrderError::kNone)},
    {"invalid-session", static_cast<int>(OrderError::kInvalidSession)},
    {"flow-overload", static_cast<int>(OrderError::kFlowOverload)},
    {"access-limited", static_cast<int>(OrderError::kAccessLimited)},
    {"remote-error", static_cast<int>(OrderError::kRemoteError)},
};
constexpr NamedValue kUpdateReplies[] = {
    {"new", static_cast<int>(UpdateReply::kNewVersion)},
    {"current", static_cast<int>(UpdateReply::kUpToDate)},
    {"no-downurl", static_cast<int>(UpdateReply::kNoDownUrl)},
    {"not-json", static_cast<int>(UpdateReply::kNotJson)},
};
constexpr NamedValue kPackages[] = {
    {"zip", static_cast<int>(UpdatePackage::kZip)},
    {"ZIP", static_cast<int>(UpdatePackage::kUpperCaseZip)},
    {"not-zip", static_cast<int>(UpdatePackage::kNotZip)},
    {"installer", static_cast<int>(UpdatePackage::kInstaller)},
    {"hostile", static_cast<int>(UpdatePackage::kHostile)},
};
constexpr NamedValue kMemberPages[] = {
    {"ok", static_cast<int>(MemberPages::kNormal)},
    {"deny", static_cast<int>(MemberPages::kDenied)},
    {"limit", static_cast<int>(MemberPages::kLimited)},
    {"busy", static_cast<int>(MemberPages::kBusy)},
    {"no-member", static_cast<int>(MemberPages::kNoMemberId)},
    {"not-logged-in", static_cast<int>(MemberPages::kNotLoggedIn)},
};

template <size_t N>
bool FindNamed(const NamedValue (&table)[N], const std::string& name, int* value) {
  for (const NamedValue& entry : table) {
    if (name == entry.name) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

template <size_t N>
const char* NameOf(const NamedValue (&table)[N], int value) {
  for (const NamedValue& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return "?";
}

bool ParseFlag(const std::string& value, bool has_value, bool* flag) {
  if (!has_value || value == "1" || value == "on") {
    *flag = true;
  } else if (value == "0" || value == "off") {
    *flag = false;
  } else {
    return false;
  }
  return true;
}

bool ApplyOneFault(const std::string& item, SandboxFaults* f, std::string* error) {
  const size_t eq = item.find('=');
  const std::string key = item.substr(0, eq);
  const bool has_value = eq != std::string::npos;
  const std::string value = has_value ? item.substr(eq + 1) : std::string();
  auto bad = [&] {
    *error = fmt::format("unknown fault \"{}\"", item);
    return false;
  };
  if (key == "clear" && !has_value) {
    *f = SandboxFaults();
    return true;
  }
  const size_t dot = key.find('.');
  if (dot != std::string::npos) {
    const std::string host = key.substr(0, dot);
    const std::string what = key.substr(dot + 1);
    std::vector<HostFault*> targets;
    if (host == "primary" || host == "both") targets.push_back(&f->hosts[0]);
    if (host == "backup" || host == "both") targets.push_back(&f->hosts[1]);
    if (targets.empty()) return bad();
    for (HostFault* h : targets) {
      if (what == "down") {
        if (!ParseFlag(value, has_value, &h->down)) return bad();
      } else if (what == "close") {
        if (!ParseFlag(value, has_value, &h->close)) return bad();
      } else if (what == "up" && !has_value) {
        h->down = false;
        h->close = false;
      } else if (what == "ok" && !has_value) {
        *h = HostFault();
      } else if (what == "slow") {
        int64_t seconds = 0;
        if (!has_value || !ParseInt64(value, &seconds) || seconds < 0 || seconds > 3600) {
          return bad();
        }
        h->delay_seconds = static_cast<int>(seconds);
      } else if (what == "500") {
        if (!ParseFlag(value, has_value, &h->http_500)) return bad();
      } else if (what == "nonjson") {
        if (!ParseFlag(value, has_value, &h->non_json)) return bad();
      } else {
        return bad();
      }
    }
    return true;
  }
  if (!has_value) return bad();
  int named = 0;
  if (key == "order") {
    const size_t colon = value.find(':');
    int64_t count = 0;
    if (!FindNamed(kOrderErrors, value.substr(0, colon), &named)) return bad();
    if (colon != std::string::npos &&
        (!ParseInt64(value.substr(colon + 1), &count) || count < 0 || count > 1000000)) {
      return bad();
    }
    f->order_error = static_cast<OrderError>(named);
    f->order_error_count = static_cast<int>(count);
  } else if (key == "error-rate") {
    char* end = nullptr;
    const double rate = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(rate >= 0 && rate <= 1)) return bad();
    f->error_rate = rate;
  } else if (key == "update" && FindNamed(kUpdateReplies, value, &named)) {
    f->update_reply = static_cast<UpdateReply>(named);
  } else if (key == "package" && FindNamed(kPackages, value, &named)) {
    f->update_package = static_cast<UpdatePackage>(named);
  } else if (key == "member" && FindNamed(kMemberPages, value, &named)) {
    f->member_pages = static_cast<MemberPages>(named);
  } else {
    return bad();
  }
  return true;
}

// "host:port/base" or "https://host/base" -> "/base"; "host" -> "".
std::string PathOf(const std::string& address) {
  const size_t scheme = address.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = address.find('/', host);
  return slash == std::string::npos ? std::string() : address.substr(slash);
}

// A host goes down and comes back on the same port while connections it
// closed still wait out TIME_WAIT there. Not SO_REUSEPORT (the library's
// default): with it a second sandbox on a taken port would share it silently.
void ReuseAddress(int fd) {
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

SandboxPaths PathsOf(const ServiceEndpoints& e) {
  SandboxPaths p;
  p.account_api = PathOf(e.account_api);
  p.oauth_service = PathOf(e.oauth_service);
  p.order_api = PathOf(e.order_api);
  p.upload_api = PathOf(e.upload_api);
  p.update_service = PathOf(e.update_service) + "/velmora";
  p.oauth_authorize = PathOf(e.oauth_authorize);
  p.taobao_login = PathOf(e.taobao_login);
  p.affiliate_main = PathOf(e.affiliate_main);
  p.affiliate_publisher = PathOf(e.affiliate_publisher);
  p.affiliate_security = PathOf(e.affiliate_security);
  p.affiliate_media = PathOf(e.affiliate_media);
  p.partner_site = PathOf(e.partner_site);
  p.maker_site = PathOf(e.maker_site);
  p.product_site = PathOf(e.product_site);
  p.web_search = PathOf(e.web_search);
  return p;
}

std::string ServicesFileText(const std::string& primary, const std::string& backup,
                             const SandboxOptions& options) {
  const SandboxPaths& p = options.paths;
  std::string update_base = p.update_service;
  if (update_base.size() >= 8 && update_base.compare(update_base.size() - 8, 8, "/velmora") == 0) {
    update_base.resize(update_base.size() - 8);
  }
  const std::pair<const char*, std::string> entries[] = {
      {"account_api", primary + p.account_api},
      {"oauth_service", primary + p.oauth_service},
      {"order_api", primary + p.order_api},
      {"order_api_fallback", backup + p.order_api},
      {"upload_api", primary + p.upload_api},
      {"upload_api_backup", backup + p.upload_api},
      {"update_service", primary + update_base},
      {"oauth_authorize", primary + p.oauth_authorize},
      {"oauth_client_id", options.oauth_client_id},
      {"taobao_login", primary + p.taobao_login},
      {"affiliate_domain", primary.substr(0, primary.find(':'))},
      {"affiliate_main", primary + p.affiliate_main},
      {"affiliate_publisher", primary + p.affiliate_publisher},
      {"affiliate_security", primary + p.affiliate_security},
      {"affiliate_media", primary + p.affiliate_media},
      {"partner_site", primary + p.partner_site},
      {"maker_site", primary + p.maker_site},
      {"product_site", primary + p.product_site},
      {"web_search", primary + p.web_search},
  };
  std::string text = "[services]\n";
  for (const auto& [key, value] : entries) text += fmt::format("{}={}\n", key, value);
  return text;
}

bool ApplyFaultSpec(const std::string& spec, SandboxFaults* faults, std::string* error) {
  SandboxFaults changed = *faults;
  std::string item;
  std::istringstream in(spec);
  std::string word;
  bool any = false;
  while (in >> word) {
    // Items may also be separated by commas.
    std::stringstream parts(word);
    while (std::getline(parts, item, ',')) {
      if (item.empty()) continue;
      if (!ApplyOneFault(item, &changed, error)) return false;
      any = true;
    }
  }
  if (!any) {
    *error = "no fault given";
    return false;
  }
  *faults = changed;
  return true;
}

const char* FaultSpecHelp() {
  return "  HOST.down | HOST.up           refuse connections / listen again (HOST: primary,\n"
         "                                backup or both)\n"
         "  HOST.close                    accept connections and close them unanswered\n"
         "  HOST.slow=N                   answer after N seconds\n"
         "  HOST.500 | HOST.nonjson       answer HTTP 500 / an HTML page instead of JSON\n"
         "  HOST.ok                       clear the faults of HOST\n"
         "  order=KIND[:N]                order results answer an error_response, for the\n"
         "                                next N results (0 or none: until cleared); KIND:\n"
         "                                invalid-session, flow-overload, access-limited,\n"
         "                                remote-error, none\n"
         "  error-rate=R                  share R (0..1) of order results and uploads fail\n"
         "  update=new|current|no-downurl|not-json    update service reply\n"
         "  package=zip|ZIP|not-zip|installer|hostile update package served\n"
         "  member=ok|deny|limit|busy|no-member|not-logged-in   affiliate member pages\n"
         "  clear                         no faults at all\n"
         "  Several may be given at once, separated by blanks or commas, e.g.\n"
         "  \"primary.down order=flow-overload:3\".\n";
}

std::string FaultsText(const SandboxFaults& f) {
  std::string text;
  const char* names[2] = {"primary", "backup"};
  for (int h = 0; h < 2; ++h) {
    const HostFault& hf = f.hosts[h];
    if (hf.down) text += fmt::format("{}.down ", names[h]);
    if (hf.close) text += fmt::format("{}.close ", names[h]);
    if (hf.delay_seconds > 0) text += fmt::format("{}.slow={} ", names[h], hf.delay_seconds);
    if (hf.http_500) text += fmt::format("{}.500 ", names[h]);
    if (hf.non_json) text += fmt::format("{}.nonjson ", names[h]);
  }
  text += fmt::format("order={}:{} error-rate={} update={} package={} member={}",
                      NameOf(kOrderErrors, static_cast<int>(f.order_error)), f.order_error_count,
                      f.error_rate, NameOf(kUpdateReplies, static_cast<int>(f.update_reply)),
                      NameOf(kPackages, static_cast<int>(f.update_package)),
                      NameOf(kMemberPages, static_cast<int>(f.member_pages)));
  return text;
}

void SetJson(httplib::Response& res, const std::string& json, int http_status) {
  res.status = http_status;
  res.set_content(json, "application/json;charset=UTF-8");
}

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

std::string StatusReply::Text() {
  w.EndObject();
  return buffer.GetString();
}

std::string StatusJson(int status, const std::string& msg) {
  return StatusReply(status, &msg).Text();
}

Sandbox::Impl::Impl(SandboxOptions opts)
    : options(std::move(opts)),
      accounts(options.seed),
      generator(options.seed, options.daily_lines),
      faults(options.faults) {
  hosts[0].port = options.port;
  hosts[1].port = options.backup_port;
}

std::string Sandbox::Impl::Rx(const std::string& literal_path) {
  std::string out;
  for (char c : literal_path) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

uint64_t Sandbox::Impl::Record(SandboxHost host, const httplib::Request& req) {
  std::lock_guard lock(mutex);
  RecordedRequest entry;
  entry.seq = next_seq++;
  entry.host = host;
  entry.method = req.method;
  entry.path = req.target.empty() ? req.path : req.target;
  entry.body = req.body;
  entry.headers.assign(req.headers.begin(), req.headers.end());
  log_bytes += entry.path.size() + entry.body.size();
  log.push_back(std::move(entry));
  while (log.size() > kMaxRecordedRequests || log_bytes > kMaxRecordedBytes) {
    log_bytes -= log.front().path.size() + log.front().body.size();
    log.pop_front();
  }
  return next_seq - 1;
}

void Sandbox::Impl::Delay(SandboxHost host, int delay_seconds) {
  std::unique_lock lock(mutex);
  const int h = static_cast<int>(host);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(delay_seconds);
  // A change of the host's faults (or a stop) cuts the wait short.
  const HostFault at_start = faults.hosts[h];
  wake.wait_until(lock, deadline, [&] { return stopping || !(faults.hosts[h] == at_start); });
}

std::string Sandbox::Impl::Origin(const httplib::Request& req, SandboxHost host) const {
  std::string authority = req.get_header_value("Host");
  if (authority.empty()) {
    authority = fmt::format("127.0.0.1:{}", hosts[static_cast<int>(host)].port.load());
  }
  return "http://" + authority;
}

void Sandbox::Impl::Route(httplib::Server& server, SandboxHost host, const std::string& method,
                          const std::string& pattern, Handler handler, bool control) {
  auto wrapped = [this, host, handler = std::move(handler), control](const httplib::Request& req,
                                                                     httplib::Response& res) {
    in_handler = true;
    Record(host, req);
    if (control) {
      if (!IsLoopback(req.remote_addr)) {
        res.status = 403;
        res.set_content("control endpoint answers loopback callers only\n", "text/plain");
        return;
      }
      handler(req, res, host);
      return;
    }
    HostFault fault;
    {
      std::lock_guard lock(mutex);
      fault = faults.hosts[static_cast<int>(host)];
    }
    if (fault.delay_seconds > 0) Delay(host, fault.delay_seconds);
    if (fault.http_500) {
      res.status = 500;
      res.set_content("500 Internal Server Error\n", "text/plain");
      return;
    }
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
  if (method == "GET") {
    server.Get(pattern, wrapped);
  } else {
    // Through a content reader: the plain handler form makes the HTTP library
    // refuse any form-encoded body over 8 KB with 413, and an upload batch is
    // far larger.
    server.Post(pattern, [wrapped](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      httplib::Request full = req;
      reader([&full](const char* data, size_t length) {
        full.body.append(data, length);
        return true;
      });
      wrapped(full, res);
    });
  }
}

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

bool Sandbox::Impl::StartHost(SandboxHost host, std::string* error) {
  std::lock_guard lock(host_mutex);
  HostServer& h = hosts[static_cast<int>(host)];
  if (h.server) return true;
  auto server = std::make_unique<httplib::Server>();
  server->set_payload_max_length(kMaxBody);
  server->set_keep_alive_timeout(2);
  server->set_socket_options([](int fd) { ReuseAddress(fd); });
  AddRoutes(*server, host);
  int port = h.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    if (error) {
      *error = fmt::format("cannot listen on 127.0.0.1:{} ({})", h.port.load(),
                           host == SandboxHost::kPrimary ? "primary host" : "backup host");
    }
    return false;
  }
  h.port = port;
  httplib::Server* raw = server.get();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  h.thread = std::thread([raw, ended] {
    raw->listen_after_bind();
    *ended = true;
  });
  h.server = std::move(server);
  // stop() does nothing to a server whose listen loop has not begun, which
  // would leave it in accept() for good: return only once it runs.
  while (!raw->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Sandbox::Impl::StopHost(SandboxHost host) {
  std::unique_lock lock(host_mutex);
  HostServer& h = hosts[static_cast<int>(host)];
  if (!h.server) return;
  // stop() closes the listening socket at once; the listen thread then waits
  // for the request threads, which may include the caller's own.
  h.server->stop();
  if (in_handler) {
    retired_.push_back({std::move(h.server), std::move(h.thread)});
  } else {
    h.thread.join();
    h.server.reset();
  }
}

bool Sandbox::Impl::ApplyHostState(SandboxHost host, const HostFault& fault, std::string* error) {
  const int h = static_cast<int>(host);
  if (fault.down || fault.close) StopHost(host);
  {
    std::lock_guard lock(host_mutex);
    if (!fault.close || fault.down) {
      closers[h].Stop();
    } else if (!closers[h].running()) {
      int port = 0;
      if (!closers[h].Start(hosts[h].port, &port)) {
        if (error) *error = fmt::format("cannot listen on 127.0.0.1:{}", hosts[h].port.load());
        return false;
      }
      hosts[h].port = port;
    }
  }
  return fault.down || fault.close || StartHost(host, error);
}

bool Sandbox::Impl::ClosingListener::Start(int port, int* bound_port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  ReuseAddress(fd_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  *bound_port = ntohs(address.sin_port);
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd listening{fd_, POLLIN, 0};
      if (poll(&listening, 1, 50) <= 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Reset rather than linger in TIME_WAIT, so the host can listen again.
      const linger reset{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      // Let the request arrive, so the client sees an empty reply rather
      // than a refused write.
      pollfd incoming{connection, POLLIN, 0};
      char buffer[4096];
      if (poll(&incoming, 1, 200) > 0) {
        [[maybe_unused]] const ssize_t ignored = read(connection, buffer, sizeof(buffer));
      }
      ::close(connection);
    }
  });
  return true;
}

void Sandbox::Impl::ClosingListener::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Sandbox::Impl::StopAll() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  StopHost(SandboxHost::kPrimary);
  StopHost(SandboxHost::kBackup);
  std::lock_guard lock(host_mutex);
  closers[0].Stop();
  closers[1].Stop();
  for (RetiredServer& r : retired_) {
    if (r.thread.joinable()) r.thread.join();
  }
  retired_.clear();
}

std::string Sandbox::Impl::PrepareResult(const PreparedResult& result) {
  std::lock_guard lock(mutex);
  const uint64_t n = next_result++;
  const std::string id =
      fmt::format("{:x}{:08x}", n, SandboxRandom(MixSeed(options.seed, n)).Next() & 0xffffffffu);
  results[id] = result;
  result_order.push_back(id);
  if (result_order.size() > kMaxPreparedResults) {
    results.erase(result_order.front());
    result_order.pop_front();
  }
  return id;
}

bool Sandbox::Impl::FindResult(const std::string& id, PreparedResult* result) const {
  std::lock_guard lock(mutex);
  const auto it = results.find(id);
  if (it == results.end()) return false;
  *result = it->second;
  return true;
}

OrderError Sandbox::Impl::TakeOrderError() {
  std::lock_guard lock(mutex);
  const OrderError error = faults.order_error;
  if (error != OrderError::kNone && faults.order_error_count > 0 &&
      --faults.order_error_count == 0) {
    faults.order_error = OrderError::kNone;
  }
  return error;
}

bool Sandbox::Impl::RollError() {
  std::lock_guard lock(mutex);
  if (faults.error_rate <= 0) return false;
  return SandboxRandom(MixSeed(options.seed ^ 0xE4404, ++error_rolls)).Unit() < faults.error_rate;
}

// ---- control endpoint -------------------------------------------------------

void Sandbox::Impl::AddControlRoutes(httplib::Server& server, SandboxHost host) {
  auto state = [this](const httplib::Request&, httplib::Response& res, SandboxHost) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    std::lock_guard lock(mutex);
    w.StartObject();
    w.Key("now");
    w.String(BeijingTimeText(clock.Now()).c_str());
    w.Key("primary_port");
    w.Int(hosts[0].port.load());
    w.Key("backup_port");
    w.Int(hosts[1].port.load());
    w.Key("seed");
    w.Uint64(options.seed);
    w.Key("daily_lines");
    w.Int(options.daily_lines);
    w.Key("faults");
    w.String(FaultsText(faults).c_str());
    w.Key("last_request");
    w.Uint64(next_seq - 1);
    w.EndObject();
    SetJson(res, buffer.GetString());
  };
  Route(server, host, "GET", "/_sandbox/?", state, true);

  Route(
      server, host, "POST", "/_sandbox/fault",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        SandboxFaults changed;
        std::string error;
        {
          std::lock_guard lock(mutex);
          changed = faults;
        }
        if (!ApplyFaultSpec(req.body, &changed, &error) || !owner->SetFaults(changed, &error)) {
          SetJson(res, StatusJson(400, error), 400);
          return;
        }
        SetJson(res, StatusJson(200, FaultsText(changed)));
      },
      true);

  Route(
      server, host, "POST", "/_sandbox/clock",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        const FormFields form = ParseForm(req.body);
        int64_t value = 0;
        if (auto advance = FormValue(form, "advance"); advance && ParseInt64(*advance, &value)) {
          clock.Advance(value);
        } else if (auto set = FormValue(form, "set"); set && ParseBeijingTime(*set, &value)) {
          clock.Set(value);
        } else if (FormValue(form, "reset")) {
          clock.Reset();
        } else {
          SetJson(res, StatusJson(400, "give advance=SECONDS, set=YYYY-MM-DD HH:MM:SS or reset=1"),
                  400);
          return;
        }
        SetJson(res, StatusJson(200, BeijingTimeText(clock.Now())));
      },
      true);

  Route(
      server, host, "GET", "/_sandbox/requests",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        int64_t since = 0;
        if (auto s = FormValue(QueryFields(req), "since")) ParseInt64(*s, &since);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartArray();
        for (const RecordedRequest& r :
             owner->Requests(static_cast<uint64_t>(std::max<int64_t>(since, 0)))) {
          w.StartObject();
          w.Key("seq");
          w.Uint64(r.seq);
          w.Key("host");
          w.String(r.host == SandboxHost::kPrimary ? "primary" : "backup");
          w.Key("method");
          w.String(r.method.c_str());
          w.Key("path");
          w.String(r.path.c_str(), static_cast<rapidjson::SizeType>(r.path.size()));
          w.Key("body");
          w.String(r.body.c_str(), static_cast<rapidjson::SizeType>(r.body.size()));
          w.EndObject();
        }
        w.EndArray();
        SetJson(res, buffer.GetString());
      },
      true);

  Route(
      server, host, "POST", "/_sandbox/revoke",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        int64_t user_id = 0;
        const auto value = FormValue(ParseForm(req.body), "user_id");
        if (!value || !ParseInt64(*value, &user_id) || !accounts.RevokeSession(user_id)) {
          SetJson(res, StatusJson(404, "no session held for that user_id"), 404);
          return;
        }
        SetJson(res, StatusJson(200, "session revoked"));
      },
      true);
}

// ---- public face ------------------------------------------------------------

Sandbox::Sandbox(SandboxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->owner = this;
}

Sandbox::~Sandbox() { Stop(); }

bool Sandbox::Start(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::string db_path = ":memory:";
  if (!impl_->options.data_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(impl_->options.data_dir, ec);
    if (ec) {
      *error = fmt::format("cannot create {}: {}", impl_->options.data_dir, ec.message());
      return false;
    }
    db_path = (std::filesystem::path(impl_->options.data_dir) / "partner.db").string();
  }
  if (!impl_->partner.Open(db_path, error) || !impl_->BuildPackages(error)) return false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = false;
  }
  for (SandboxHost host : {SandboxHost::kPrimary, SandboxHost::kBackup}) {
    if (!impl_->ApplyHostState(host, impl_->faults.hosts[static_cast<int>(host)], error)) {
      Stop();
      return false;
    }
  }
  return true;
}

void Sandbox::Stop() { impl_->StopAll(); }

int Sandbox::Port(SandboxHost host) const { return impl_->hosts[static_cast<int>(host)].port; }

std::string Sandbox::HostAddress(SandboxHost host) const {
  return fmt::format("127.0.0.1:{}", Port(host));
}

SandboxClock& Sandbox::clock() { return impl_->clock; }
AccountBook& Sandbox::accounts() { return impl_->accounts; }
PartnerStore& Sandbox::partner() { return impl_->partner; }
const OrderGenerator& Sandbox::generator() const { return impl_->generator; }
const SandboxOptions& Sandbox::options() const { return impl_->options; }

SandboxFaults Sandbox::faults() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->faults;
}

bool Sandbox::SetFaults(const SandboxFaults& faults, std::string* error) {
  SandboxFaults before;
  {
    std::lock_guard lock(impl_->mutex);
    before = impl_->faults;
    impl_->faults = faults;
  }
  impl_->wake.notify_all();
  bool ok = true;
  for (SandboxHost host : {SandboxHost::kPrimary, SandboxHost::kBackup}) {
    const int h = static_cast<int>(host);
    if (faults.hosts[h].down == before.hosts[h].down &&
        faults.hosts[h].close == before.hosts[h].close) {
      continue;
    }
    if (!impl_->ApplyHostState(host, faults.hosts[h], error)) ok = false;
  }
  return ok;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return {};
}

std::vector<RecordedRequest> Sandbox::Requests(uint64_t after_seq) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->log) {
    if (r.seq > after_seq) out.push_back(r);
  }
  return out;
}

}  // namespace velmora
