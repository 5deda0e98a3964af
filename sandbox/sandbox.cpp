/*
 * Builds the sandbox's public face on top of Sandbox::Impl. It derives service base paths from
 * client addresses and writes the services file that points a client at both hosts. It also
 * starts, stops and reconfigures the hosts. Start opens the partner store and builds the update
 * packages before any host listens, then brings each host into the state its fault asks for.
 * SetFaults swaps the fault set under the shared mutex, wakes delayed requests, and restarts only
 * the hosts whose down or close flag changed. The request log is read back as copies taken under
 * that same mutex.
 */
#include "sandbox/sandbox.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// "host:port/base" or "https://host/base" -> "/base"; "host" -> "".
std::string PathOf(const std::string& address) {
  const size_t scheme = address.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = address.find('/', host);
  return slash == std::string::npos ? std::string() : address.substr(slash);
}

}  // namespace

SandboxPaths PathsOf(const ServiceEndpoints& e) {
  SandboxPaths p;
  p.account_api = PathOf(e.account_api);
  p.oauth_service = PathOf(e.oauth_service);
  p.order_api = PathOf(e.order_api);
  p.upload_api = PathOf(e.upload_api);
  // The update check's whole path ends in "/velmora"; ServicesFileText strips it again.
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
  // Removes the "/velmora" suffix, since the services file names the update service's base;
  // "/u/velmora" becomes "/u", while a path without the suffix is kept whole.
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
  // One key=value line per entry, in the order listed, under a single [services] section.
  for (const auto& [key, value] : entries) text += fmt::format("{}={}\n", key, value);
  return text;
}

Sandbox::Impl::Impl(SandboxOptions opts)
    : options(std::move(opts)),
      accounts(options.seed),
      generator(options.seed, options.daily_lines),
      faults(options.faults) {
  // A 0 here asks for a free port, which Port reports once the host is up.
  hosts[0].port = options.port;
  hosts[1].port = options.backup_port;
}

// ---- public face ------------------------------------------------------------

Sandbox::Sandbox(SandboxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->owner = this;
}

Sandbox::~Sandbox() { Stop(); }

bool Sandbox::Start(std::string* error) {
  std::string ignored;
  // Lets callers pass null while the code below writes *error unconditionally.
  if (error == nullptr) error = &ignored;
  // With no data_dir the partner store opens ":memory:" instead of a file.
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
  // The store and packages are ready before any host listens.
  if (!impl_->partner.Open(db_path, error) || !impl_->BuildPackages(error)) return false;
  {
    std::lock_guard lock(impl_->mutex);
    // Cleared under the mutex before either host starts, since Delay's predicate ends every wait
    // while it is true.
    impl_->stopping = false;
  }
  for (SandboxHost host : {SandboxHost::kPrimary, SandboxHost::kBackup}) {
    // The fault decides whether a host serves, closes connections or stays down; if either host
    // fails, Stop undoes whatever was already started.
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
  // Notified after the lock is released; each delayed request compares its snapshot and stops
  // waiting if its host's fault changed.
  impl_->wake.notify_all();
  bool ok = true;
  for (SandboxHost host : {SandboxHost::kPrimary, SandboxHost::kBackup}) {
    const int h = static_cast<int>(host);
    // Only down and close need the listener changed; delay and error faults take effect on the
    // next request through Route.
    if (faults.hosts[h].down == before.hosts[h].down &&
        faults.hosts[h].close == before.hosts[h].close) {
      continue;
    }
    // A failure on the primary does not skip the backup; ok stays false if either fails.
    if (!impl_->ApplyHostState(host, faults.hosts[h], error)) ok = false;
  }
  return ok;
}

// Linear scan comparing case-insensitively through unsigned char casts, returning the first match;
// a missing header and an empty value both give an empty string.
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

// Copies every entry with seq above after_seq while holding the mutex, so Record waits for the
// copy; entries already evicted are simply absent.
std::vector<RecordedRequest> Sandbox::Requests(uint64_t after_seq) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->log) {
    if (r.seq > after_seq) out.push_back(r);
  }
  return out;
}

}  // namespace velmora
