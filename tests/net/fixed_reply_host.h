// A stand-in host for replies the sandbox never gives: answers every GET and
// POST with one fixed body and status, on a free loopback port, and keeps the
// headers of the latest request.
#pragma once

#include <optional>
#include <string>

#include "support/local_http_server.h"

namespace velmora {

class FixedReplyHost {
 public:
  explicit FixedReplyHost(std::string body, int status = 200) {
    auto answer = [body = std::move(body), status](const httplib::Request&,
                                                   httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
    server_.server().Get(".*", answer);
    server_.server().Post(".*", answer);
    server_.Start();
  }

  // A header of the latest request; nullopt when it was not sent.
  std::optional<std::string> LastHeader(const std::string& name) const {
    std::vector<ServedRequest> requests = server_.Requests();
    if (requests.empty()) return std::nullopt;
    auto it = requests.back().headers.find(name);
    if (it == requests.back().headers.end()) return std::nullopt;
    return it->second;
  }

  // "127.0.0.1:<port>" followed by `path`, as service addresses are written.
  std::string Base(const std::string& path = "") const { return server_.HostPort() + path; }

 private:
  LocalHttpServer server_;
};

}  // namespace velmora
