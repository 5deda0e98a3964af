/*
 * Ties the instance socket helpers to Qt's event loop. The free functions only turn the window
 * class into a socket path. InstanceListener watches its listening socket, and each accepted
 * sender, with QSocketNotifiers, and keeps every sender's Connection in connections_ keyed by
 * descriptor. Read gathers bytes into pending, delivers complete lines to on_message_, and drops
 * the connection once it ends or sends too much.
 */
#include "ui/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <QSocketNotifier>

#include "app/instance_socket.h"

namespace velmora {
namespace {

// A sender writes one short line; anything longer is not one of ours.
constexpr size_t kMaxPendingBytes = 4096;

}  // namespace

bool InstanceRunning(const std::string& window_class) {
  return InstanceListening(InstanceSocketPath(window_class));
}

bool SendToInstance(const std::string& window_class, int message) {
  return SendInstanceMessage(InstanceSocketPath(window_class), message);
}

// One sender's connection, read as its bytes arrive on the window thread.
struct InstanceListener::Connection {
  int fd = -1;
  std::string pending;
  std::unique_ptr<QSocketNotifier> notifier;
};

InstanceListener::InstanceListener(const std::string& window_class,
                                   std::function<void(int)> on_message)
    : socket_path_(InstanceSocketPath(window_class)),
      listen_fd_(ListenInstanceSocket(socket_path_)),
      on_message_(std::move(on_message)) {
  // A failed listen creates no notifier; listening() then reports false and the destructor skips
  // the listening socket.
  if (listen_fd_ < 0) return;
  accept_notifier_ = std::make_unique<QSocketNotifier>(listen_fd_, QSocketNotifier::Read);
  QObject::connect(accept_notifier_.get(), &QSocketNotifier::activated, accept_notifier_.get(),
                   [this] { Accept(); });
}

InstanceListener::~InstanceListener() {
  for (auto& [fd, connection] : connections_) {
    connection->notifier.reset();
    close(fd);
  }
  if (listen_fd_ < 0) return;
  accept_notifier_.reset();
  close(listen_fd_);
  // Removing the socket file lets a later instance listen under the same path.
  unlink(socket_path_.c_str());
}

bool InstanceListener::listening() const { return listen_fd_ >= 0; }

void InstanceListener::Accept() {
  // Loops until accept4 fails, so a single notifier signal takes in every sender waiting.
  for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated,
                     connection->notifier.get(), [this, fd] { Read(fd); });
    connections_[fd] = std::move(connection);
    // A sender that wrote its line and left before the accept is read now.
    Read(fd);
  }
}

void InstanceListener::Read(int fd) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  char buffer[512];
  ssize_t got = 0;
  while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    connection.pending.append(buffer, static_cast<size_t>(got));
    // Reading stops once more than 4096 bytes are buffered; the check below then ends the
    // connection.
    if (connection.pending.size() > kMaxPendingBytes) break;
  }
  // The connection ends on end of stream, on an error other than EAGAIN or EWOULDBLOCK, or on
  // overflow; EAGAIN only means nothing more for now.
  const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                     connection.pending.size() > kMaxPendingBytes;
  // Lines are taken out before the erase below destroys the Connection that holds pending.
  std::vector<std::string> lines = TakeInstanceMessageLines(connection.pending);
  if (ended) {
    // The notifier goes after this slot returns; the socket closes now.
    connection.notifier->setEnabled(false);
    connection.notifier.release()->deleteLater();
    connections_.erase(found);
    close(fd);
  }
  for (const std::string& line : lines) {
    int message = 0;
    std::string argument;
    if (!ParseInstanceMessageLine(line, &message, &argument)) continue;
    if (message == kCloseMessage && !IsOwnProgramFolder(argument)) continue;
    on_message_(message);
  }
}

}  // namespace velmora
