// Hosts: the two loopback servers, started, stopped and restarted on their
// ports as the host faults ask, and the listener that closes connections
// unanswered.
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

constexpr size_t kMaxBody = 64u << 20;

// A host goes down and comes back on the same port while connections it
// closed still wait out TIME_WAIT there. Not SO_REUSEPORT (the library's
// default): with it a second sandbox on a taken port would share it silently.
void ReuseAddress(int fd) {
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

bool Sandbox::Impl::StartHost(SandboxHost host, std::string* error) {
  std::lock_guard lock(host_mutex);
  HostServer& h = hosts[static_cast<int>(host)];
  if (h.server) return true;
  auto server = std::make_unique<httplib::Server>();
  server->set_payload_max_length(kMaxBody);
  server->set_keep_alive_timeout(2);
  server->set_socket_options([](int fd) { ReuseAddress(fd); });
  AddRoutes(*server, host);
  int port = h.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    if (error) {
      *error = fmt::format("cannot listen on 127.0.0.1:{} ({})", h.port.load(),
                           host == SandboxHost::kPrimary ? "primary host" : "backup host");
    }
    return false;
  }
  h.port = port;
  httplib::Server* raw = server.get();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  h.thread = std::thread([raw, ended] {
    raw->listen_after_bind();
    *ended = true;
  });
  h.server = std::move(server);
  // stop() does nothing to a server whose listen loop has not begun, which
  // would leave it in accept() for good: return only once it runs.
  while (!raw->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Sandbox::Impl::StopHost(SandboxHost host) {
  std::unique_lock lock(host_mutex);
  HostServer& h = hosts[static_cast<int>(host)];
  if (!h.server) return;
  // stop() closes the listening socket at once; the listen thread then waits
  // for the request threads, which may include the caller's own.
  h.server->stop();
  if (InSandboxHandler()) {
    retired_.push_back({std::move(h.server), std::move(h.thread)});
  } else {
    h.thread.join();
    h.server.reset();
  }
}

bool Sandbox::Impl::ApplyHostState(SandboxHost host, const HostFault& fault, std::string* error) {
  const int h = static_cast<int>(host);
  if (fault.down || fault.close) StopHost(host);
  {
    std::lock_guard lock(host_mutex);
    if (!fault.close || fault.down) {
      closers[h].Stop();
    } else if (!closers[h].running()) {
      int port = 0;
      if (!closers[h].Start(hosts[h].port, &port)) {
        if (error) *error = fmt::format("cannot listen on 127.0.0.1:{}", hosts[h].port.load());
        return false;
      }
      hosts[h].port = port;
    }
  }
  return fault.down || fault.close || StartHost(host, error);
}

bool Sandbox::Impl::ClosingListener::Start(int port, int* bound_port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  ReuseAddress(fd_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  *bound_port = ntohs(address.sin_port);
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd listening{fd_, POLLIN, 0};
      if (poll(&listening, 1, 50) <= 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Reset rather than linger in TIME_WAIT, so the host can listen again.
      const linger reset{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      // Let the request arrive, so the client sees an empty reply rather
      // than a refused write.
      pollfd incoming{connection, POLLIN, 0};
      char buffer[4096];
      if (poll(&incoming, 1, 200) > 0) {
        [[maybe_unused]] const ssize_t ignored = read(connection, buffer, sizeof(buffer));
      }
      ::close(connection);
    }
  });
  return true;
}

void Sandbox::Impl::ClosingListener::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Sandbox::Impl::StopAll() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  StopHost(SandboxHost::kPrimary);
  StopHost(SandboxHost::kBackup);
  std::lock_guard lock(host_mutex);
  closers[0].Stop();
  closers[1].Stop();
  for (RetiredServer& r : retired_) {
    if (r.thread.joinable()) r.thread.join();
  }
  retired_.clear();
}

}  // namespace velmora
