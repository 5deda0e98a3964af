// velmora-sandbox: one process that stands in for every outside service the
// system talks to, on two loopback hosts (primary and fallback/backup).
//
// Both hosts serve the same services (the account login, the session and
// OAuth service, the order API with its prepared result downloads, the
// partner distribution system, the update service and its packages, the
// affiliate platform's pages) plus a control endpoint under "/_sandbox/" that
// only loopback callers may use. Faults are set per host or per service,
// in-process (SetFaults, ApplyFaultSpec) or through the control endpoint.
// Every request received is recorded in order, with its body.
//
// Thread safety: every public member may be called from any thread while the
// servers run. Start/Stop must not race each other. The destructor stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services.h"
#include "sandbox/account_book.h"
#include "sandbox/order_generator.h"
#include "sandbox/partner_store.h"
#include "sandbox/sandbox_clock.h"

namespace velmora {

enum class SandboxHost { kPrimary = 0, kBackup = 1 };

// Faults of one host; they apply to every service request on it (never to
// the control endpoint, except `down` and `close`).
struct HostFault {
  bool down = false;      // listening socket closed: connections are refused
  bool close = false;     // connections accepted, then closed without an answer
  int delay_seconds = 0;  // each answer waits this long first
  bool http_500 = false;  // answered with HTTP 500 and a plain-text body
  bool non_json = false;  // answered with HTTP 200 and an HTML error page
  bool operator==(const HostFault&) const = default;
};

// What the order API's prepared results say instead of orders.
enum class OrderError {
  kNone,
  kInvalidSession,  // "Invalid session" whatever the key
  kFlowOverload,    // sub_code "isv.flow-overload"
  kAccessLimited,   // sub_code "accesscontrol.limited-by-api-access-count"
  kRemoteError,     // sub_code "isp.remote-service-error"
};

enum class UpdateReply { kNewVersion, kUpToDate, kNoDownUrl, kNotJson };

// The package the update service points at.
enum class UpdatePackage {
  kZip,           // a real zip with nested folders and an empty file
  kUpperCaseZip,  // the same bytes under a ".ZIP" name
  kNotZip,        // a ".zip" name holding bytes that are not a zip
  kInstaller,     // a non-zip name (an installer program)
  kHostile,       // a zip whose entries climb out of the target folder
};

// How the affiliate platform's member pages answer a logged-in user.
enum class MemberPages { kNormal, kDenied, kLimited, kBusy, kNoMemberId, kNotLoggedIn };

struct SandboxFaults {
  HostFault hosts[2];
  OrderError order_error = OrderError::kNone;
  int order_error_count = 0;  // the next N order results; 0 = until cleared
  double error_rate = 0;      // share of order results and uploads that fail
  UpdateReply update_reply = UpdateReply::kNewVersion;
  UpdatePackage update_package = UpdatePackage::kZip;
  MemberPages member_pages = MemberPages::kNormal;
};

// Changes faults by a short text, as the command line (--fault) and the
// control endpoint take them; see FaultSpecHelp(). Returns false with a
// reason, leaving *faults alone, when the text is not understood.
bool ApplyFaultSpec(const std::string& spec, SandboxFaults* faults, std::string* error);
const char* FaultSpecHelp();

// Base paths of each service on the hosts: the path part (after
// "host:port") of the client's built-in service addresses, so a client with
// no services file and a sandbox on its default ports meet.
struct SandboxPaths {
  std::string account_api;          // + /auth/login
  std::string oauth_service;        // + /tb-session/...
  std::string order_api;            // + /get-sc-orders, /results/<id>
  std::string upload_api;           // + /upload, /orders, /
  std::string update_service;       // the whole path of the check, "/velmora"
  std::string oauth_authorize;      // + /authorize
  std::string taobao_login;         // + /member/login.jhtml
  std::string affiliate_main;       // + /index.htm, /getLogInfo.htm
  std::string affiliate_publisher;  // + /common/getUnionPubContextInfo.json
  std::string affiliate_security;   // + /deny.html
  std::string affiliate_media;      // + /user/limit_status.htm
  std::string partner_site;         // pages the program opens in a browser
  std::string maker_site;
  std::string product_site;
  std::string web_search;
};

// The paths of the given service addresses (their hosts are ignored).
SandboxPaths PathsOf(const ServiceEndpoints& endpoints);

// The services file text that points every client at the two hosts
// (for example "127.0.0.1:18750"), with the paths and client id of options.
std::string ServicesFileText(const std::string& primary, const std::string& backup,
                             const struct SandboxOptions& options);

struct SandboxOptions {
  int port = 18750;         // primary host; 0 picks a free port
  int backup_port = 18751;  // fallback/backup host; 0 picks a free port
  uint64_t seed = 20260601;
  int daily_lines = 3000;
  std::string data_dir;  // database and packages; empty keeps both in memory
  std::string latest_version = "1.30";
  std::string oauth_client_id = ServiceEndpoints().oauth_client_id;
  SandboxPaths paths = PathsOf(ServiceEndpoints());
  SandboxFaults faults;
};

struct RecordedRequest {
  uint64_t seq = 0;  // from 1, in order of arrival
  SandboxHost host = SandboxHost::kPrimary;
  std::string method;
  std::string path;  // with the query, as sent
  std::string body;
  // Request headers (names as sent, sorted by name without regard to case).
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header (name compared without regard to case);
  // empty when the request had none.
  std::string Header(std::string_view name) const;
};

class Sandbox {
 public:
  explicit Sandbox(SandboxOptions options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Opens the database, builds the packages and starts both hosts (unless a
  // fault says down). Returns false with a reason (a port in use, a database
  // that cannot be opened).
  bool Start(std::string* error);
  // Stops both hosts; waits for requests in progress (delays are cut short).
  void Stop();

  // The port of a host (the chosen one when started with 0).
  int Port(SandboxHost host) const;
  // "127.0.0.1:<port>".
  std::string HostAddress(SandboxHost host) const;

  SandboxClock& clock();
  AccountBook& accounts();
  PartnerStore& partner();
  const OrderGenerator& generator() const;
  const SandboxOptions& options() const;

  SandboxFaults faults() const;
  // Takes a host down or brings it back as the new faults say. Returns false
  // with a reason when a host cannot listen again (its port was taken).
  bool SetFaults(const SandboxFaults& faults, std::string* error = nullptr);

  // Recorded requests with seq > after_seq. The log keeps the latest
  // 200000 requests or 512 MiB of paths and bodies, whichever is less.
  std::vector<RecordedRequest> Requests(uint64_t after_seq = 0) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
