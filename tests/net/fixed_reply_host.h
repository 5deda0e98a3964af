// A stand-in host for replies the sandbox never gives: answers every GET and
// POST with one fixed body and status, on a free loopback port.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velmora {

class FixedReplyHost {
 public:
  explicit FixedReplyHost(std::string body, int status = 200)
      : body_(std::move(body)), status_(status) {
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FixedReplyHost() {
    server_.stop();
    thread_.join();
  }
  FixedReplyHost(const FixedReplyHost&) = delete;
  FixedReplyHost& operator=(const FixedReplyHost&) = delete;

  // "127.0.0.1:<port>" followed by `path`, as service addresses are written.
  std::string Base(const std::string& path = "") const {
    return "127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string body_;
  int status_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora
