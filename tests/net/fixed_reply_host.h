// A stand-in host for replies the sandbox never gives: answers every GET and
// POST with one fixed body and status, on a free loopback port, and keeps the
// headers of the latest request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora {

class FixedReplyHost {
 public:
  explicit FixedReplyHost(std::string body, int status = 200)
      : body_(std::move(body)), status_(status) {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_headers_ = req.headers;
      }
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

  // A header of the latest request; nullopt when it was not sent.
  std::optional<std::string> LastHeader(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = last_headers_.find(name);
    if (it == last_headers_.end()) return std::nullopt;
    return it->second;
  }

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
  mutable std::mutex mutex_;
  httplib::Headers last_headers_;
};

}  // namespace velmora
