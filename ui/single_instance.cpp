#include "ui/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "app/instance_socket.h"
#include "ui/window_impl_base.h"

namespace velmora {

bool InstanceRunning(const std::string& window_class) {
  return InstanceListening(InstanceSocketPath(window_class));
}

bool SendToInstance(const std::string& window_class, int message) {
  return SendInstanceMessage(InstanceSocketPath(window_class), message);
}

InstanceListener::InstanceListener(const std::string& window_class,
                                   std::function<void(int)> on_message)
    : server_(std::make_unique<QLocalServer>()), on_message_(std::move(on_message)) {
  QString name = ToQt(InstanceSocketPath(window_class));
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
          QByteArray line = socket->readLine();
          if (line.endsWith('\n')) line.chop(1);
          int message = 0;
          std::string argument;
          if (!ParseInstanceMessageLine(line.toStdString(), &message, &argument)) continue;
          if (message == kCloseMessage && !IsOwnProgramFolder(argument)) continue;
          on_message_(message);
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
