// A small HTTP server for tests: cpp-httplib on 127.0.0.1, a free port, its
// own thread. Register handlers on server() and call Start(); the destructor
// stops the server and joins the thread. Every request it answers is recorded
// (before its response goes out) and can be read back in order.
//
// WithSelfSignedTls() serves HTTPS with a built-in self-signed certificate for
// 127.0.0.1, to show what certificate checks do.
//
// Thread safety: register handlers before Start(); Requests() may be called
// from any thread at any time.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

// One request as the server answered it. Named apart from the sandbox's
// RecordedRequest: both live in the test support library, and two types of
// one name there would break the binaries that link both.
struct ServedRequest {
  std::string method;
  std::string path;  // without the query
  httplib::Params params;
  httplib::Headers headers;
  std::string body;
};

class LocalHttpServer {
 public:
  LocalHttpServer();
  static std::unique_ptr<LocalHttpServer> WithSelfSignedTls();
  ~LocalHttpServer();

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds to a free port on 127.0.0.1 and serves until destruction.
  void Start();

  int port() const { return port_; }
  // "127.0.0.1:PORT", the form service addresses are written in.
  std::string HostPort() const;
  // "http://127.0.0.1:PORT" (or "https://…" with TLS).
  std::string BaseUrl() const;

  std::vector<ServedRequest> Requests() const;

  // A port on 127.0.0.1 that nothing listens on (bound, then released).
  static int UnusedPort();

 private:
  explicit LocalHttpServer(std::unique_ptr<httplib::Server> server, bool tls, std::string cert_dir);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::string cert_dir_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ServedRequest> requests_;
};

}  // namespace velmora
