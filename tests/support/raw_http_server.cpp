#include "support/raw_http_server.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace velmora {
namespace {

// The Content-Length of a request head, 0 when absent.
size_t ContentLength(const std::string& head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    static constexpr char kName[] = "content-length:";
    if (strncasecmp(head.c_str() + pos, kName, sizeof(kName) - 1) == 0) {
      return std::strtoul(head.c_str() + pos + sizeof(kName) - 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

RawHttpServer::RawHttpServer(std::string response, std::string repeat, int repeat_pause_ms)
    : response_(std::move(response)),
      repeat_(std::move(repeat)),
      repeat_pause_ms_(repeat_pause_ms) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listen_fd_);
    throw std::runtime_error("raw test server could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  thread_.join();
  close(listen_fd_);
}

std::string RawHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::Serve() {
  while (!stopping_) {
    const int connection = accept(listen_fd_, nullptr, nullptr);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

void RawHttpServer::Answer(int connection) {
  std::string request;
  char buffer[4096];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
    head_end = request.find("\r\n\r\n");
  }
  const size_t expected = head_end + 4 + ContentLength(request.substr(0, head_end));
  while (request.size() < expected) {
    const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  auto send_all = [&](const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t wrote = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      sent += static_cast<size_t>(wrote);
    }
    return true;
  };
  if (!send_all(response_)) return;
  while (!repeat_.empty() && !stopping_ && send_all(repeat_)) {
    if (repeat_pause_ms_ > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(repeat_pause_ms_));
  }
}

}  // namespace velmora
