#include "ui/single_instance.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "ui/window_impl_base.h"

namespace velmora {
namespace {

constexpr int kConnectTimeoutMs = 1000;

}  // namespace

std::string InstanceSocketName(const std::string& window_class) {
  return window_class + "-" + std::to_string(getuid());
}

bool InstanceRunning(const std::string& window_class) {
  QLocalSocket socket;
  socket.connectToServer(ToQt(InstanceSocketName(window_class)));
  return socket.waitForConnected(kConnectTimeoutMs);
}

bool SendToInstance(const std::string& window_class, int message) {
  QLocalSocket socket;
  socket.connectToServer(ToQt(InstanceSocketName(window_class)));
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(QByteArray::number(message) + "\n");
  bool written = socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState)
    socket.waitForDisconnected(kConnectTimeoutMs);
  return written;
}

InstanceListener::InstanceListener(const std::string& window_class,
                                   std::function<void(int)> on_message)
    : server_(std::make_unique<QLocalServer>()), on_message_(std::move(on_message)) {
  QString name = ToQt(InstanceSocketName(window_class));
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    // A socket file without a listener is what a crashed instance leaves.
    if (InstanceRunning(window_class)) return;
    QLocalServer::removeServer(name);
    server_->listen(name);
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      auto drain = [this, socket] {
        while (socket->canReadLine()) {
          bool ok = false;
          int message = socket->readLine().trimmed().toInt(&ok);
          if (ok) on_message_(message);
        }
      };
      QObject::connect(socket, &QLocalSocket::readyRead, socket, drain);
      // A sender that leaves at once may still have a line in the buffer.
      QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, drain] {
        drain();
        socket->deleteLater();
      });
      drain();
    }
  });
}

InstanceListener::~InstanceListener() = default;

bool InstanceListener::listening() const { return server_->isListening(); }

}  // namespace velmora
