// A loopback server that answers every connection with the same canned bytes
// and records each request exactly as it arrived (request line, header lines
// in their order, body). For tests that need byte-level control of a response
// (odd header spellings, missing separators) or want to see the request's
// header order, which a full HTTP server library hides.
//
// One connection at a time on its own thread; 127.0.0.1 and a free port.
// Requests() may be called from any thread; a request is recorded before its
// answer is written.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

class RawHttpServer {
 public:
  // `response` is written verbatim, then the connection is closed. With a
  // non-empty `repeat`, that text follows again and again (a pause of
  // `repeat_pause_ms` between copies) until the client goes away or the
  // server stops: a reply that never ends, or one of any size.
  explicit RawHttpServer(std::string response, std::string repeat = {}, int repeat_pause_ms = 0);
  ~RawHttpServer();

  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string BaseUrl() const;
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Answer(int connection);

  std::string response_;
  std::string repeat_;
  int repeat_pause_ms_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace velmora
