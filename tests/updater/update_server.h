// A small update service for the updater tests: cpp-httplib on a free
// loopback port answering "/velmora" with a reply the test chooses and
// serving packages under "/packages/".
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

// The handlers run on the listening thread started in the constructor while the test thread
// changes replies. For that reason every read and write of the reply state takes mutex_.
class UpdateServer {
 public:
  // The status and body served for one path; a default Reply answers 200 with an empty body.
  struct Reply {
    int status = 200;
    std::string body;
  };

  UpdateServer() {
    // Stores the whole request and counts it before answering, so a test can check the query the
    // updater sent and how many checks it made.
    server_.Get("/velmora", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_check_ = request;
      ++checks_;
      response.status = check_reply_.status;
      response.set_content(check_reply_.body, "text/html; charset=utf-8");
    });
    // The capture group is the name after "/packages/", looked up exactly in packages_. An unknown
    // name gets 404 with no body.
    server_.Get(R"(/packages/(.+))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  auto found = packages_.find(request.matches[1].str());
                  if (found == packages_.end()) {
                    response.status = 404;
                    return;
                  }
                  response.status = found->second.status;
                  response.set_content(found->second.body, "application/octet-stream");
                });
    // Binding before the thread starts fixes port_, so ServiceAddress and PackageUrl are valid
    // once the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor then spins until the server runs, so a test's first request cannot come
    // before it listens.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() ends listen_after_bind, which lets the join return; joining first would block for good.
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }

  // "127.0.0.1:PORT", the form the update service is configured in.
  std::string ServiceAddress() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string PackageUrl(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/packages/" + name;
  }

  void SetCheckReply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    check_reply_ = {status, body};
  }
  void AddPackage(const std::string& name, const std::string& bytes, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding a name a second time replaces its earlier reply.
    packages_[name] = {status, bytes};
  }
  httplib::Request last_check() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_check_;
  }
  int checks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return checks_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // It is mutable so that the const accessors can lock it too.
  mutable std::mutex mutex_;
  Reply check_reply_;
  std::map<std::string, Reply> packages_;
  httplib::Request last_check_;
  int checks_ = 0;
};

}  // namespace velmora
