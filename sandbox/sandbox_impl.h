// Inside of Sandbox, shared by the files that implement its services. Not a
// public header: only sandbox/*.cpp include it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "sandbox/sandbox.h"
#include "sandbox/wire.h"

namespace velmora {

// An order API request accepted for download later: the result is rendered
// when it is fetched, from what was asked and when.
struct PreparedResult {
  int64_t member_id = 0;
  int64_t start_time = 0;
  OrderTimeField field = OrderTimeField::kCreate;
  int count_type = 1;
  int page_no = 1;
  int64_t asked_at = 0;
  // An error_response instead of orders when code != 0.
  int error_code = 0;
  std::string error_msg;
  std::string error_sub_code;
  std::string error_sub_msg;
};

class Sandbox::Impl {
 public:
  explicit Impl(SandboxOptions options);

  using Handler = std::function<void(const httplib::Request&, httplib::Response&, SandboxHost)>;

  bool StartHost(SandboxHost host, std::string* error);
  void StopHost(SandboxHost host);
  // Puts a host into the state its fault asks for: serving, closing every
  // connection unanswered, or not listening at all.
  bool ApplyHostState(SandboxHost host, const HostFault& fault, std::string* error);
  void StopAll();

  // Route registration per service (one file each).
  void AddRoutes(httplib::Server& server, SandboxHost host);
  void AddKarvoRoutes(httplib::Server& server, SandboxHost host);
  void AddPartnerRoutes(httplib::Server& server, SandboxHost host);
  void AddUpdateRoutes(httplib::Server& server, SandboxHost host);
  void AddAffiliateRoutes(httplib::Server& server, SandboxHost host);
  void AddControlRoutes(httplib::Server& server, SandboxHost host);

  // Registers a service handler: the request is recorded, the host's faults
  // are applied, then the handler runs. `pattern` is a regular expression
  // over the decoded path; the base path is escaped by the caller (Rx).
  void Route(httplib::Server& server, SandboxHost host, const std::string& method,
             const std::string& pattern, Handler handler, bool control = false);
  static std::string Rx(const std::string& literal_path);

  // Records the request; returns its sequence number.
  uint64_t Record(SandboxHost host, const httplib::Request& req);
  // Waits delay_seconds unless the sandbox stops or the delay fault changes.
  void Delay(SandboxHost host, int delay_seconds);

  // "http://<host the client used>"; falls back to the host's own address.
  std::string Origin(const httplib::Request& req, SandboxHost host) const;

  // Order API: remember a result, render it for download.
  std::string PrepareResult(const PreparedResult& result);
  bool FindResult(const std::string& id, PreparedResult* result) const;
  std::string RenderResult(const PreparedResult& result) const;
  // Takes one order error from the faults (counting it down); kNone if none.
  OrderError TakeOrderError();
  // True for the share of calls given by the error rate (deterministic).
  bool RollError();

  // The OAuth redirect address with a fresh one-time code for the user.
  std::string ApprovedRedirect(int platform_user, std::string redirect_uri);

  // Update packages: file name -> bytes.
  std::string PackageName(UpdatePackage kind) const;
  bool BuildPackages(std::string* error);

  SandboxOptions options;
  SandboxClock clock;
  AccountBook accounts;
  PartnerStore partner;
  OrderGenerator generator;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  bool stopping = false;
  SandboxFaults faults;
  uint64_t next_seq = 1;
  std::deque<RecordedRequest> log;
  size_t log_bytes = 0;
  uint64_t next_result = 1;
  uint64_t error_rolls = 0;
  std::map<std::string, PreparedResult> results;
  std::deque<std::string> result_order;
  std::map<std::string, std::string> packages;
  // Affiliate platform: login token -> platform user index; OAuth codes.
  std::map<std::string, int> platform_logins;
  std::map<std::string, int> oauth_codes;
  std::set<int> oauth_approved;  // platform users who approved once: no second ask
  uint64_t next_token = 1;

  struct HostServer {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<int> port{0};  // read by request threads while a host restarts
  };
  // Accepts connections on a host's port and closes them unanswered.
  class ClosingListener {
   public:
    ~ClosingListener() { Stop(); }
    bool Start(int port, int* bound_port);
    void Stop();
    bool running() const { return thread_.joinable(); }

   private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };
  struct RetiredServer {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
  };
  HostServer hosts[2];
  ClosingListener closers[2];
  std::vector<RetiredServer> retired_;  // stopped from their own handler; joined later
  std::mutex host_mutex;                // serialises starting and stopping hosts
  Sandbox* owner = nullptr;
};

// JSON reply helpers (RapidJSON writers) used by the services.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;
// Writes key and a string value of any bytes (the length is passed, so an
// embedded NUL is kept).
void WriteString(JsonWriter& w, const char* key, const std::string& value);
void SetJson(httplib::Response& res, const std::string& json, int http_status = 200);
std::string StatusJson(int status, const std::string& msg);

// A JSON reply object begun with "status" and, when given, "msg": add the
// other members through w, then take Text().
class StatusReply {
 public:
  explicit StatusReply(int status, const std::string* msg = nullptr);
  std::string Text();  // ends the object

  rapidjson::StringBuffer buffer;
  JsonWriter w{buffer};
};
// The fields of the request's query string (percent-decoded, see ParseForm).
FormFields QueryFields(const httplib::Request& req);
// True on a server thread while it runs one of the sandbox's handlers: a host
// must not wait for its own request threads to finish.
bool& InSandboxHandler();
// The faults as ApplyFaultSpec would read them back.
std::string FaultsText(const SandboxFaults& faults);

}  // namespace velmora
