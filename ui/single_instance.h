// Finding the running instance by its main window's class, and the messages
// a second start or the updater sends it.
//
// A window listens, while it exists, on its per-user instance socket
// (app/instance_socket.h: named after its window class, in the temporary
// folder, private to the user); another process connects to it and writes
// one message line. The login window and the main window listen; a close
// request (kCloseMessage) is delivered only when it names the folder this
// program runs from, so the updater of another installation closes nothing
// here.
//
// Threads: the GUI thread (InstanceListener delivers on the thread that made
// it).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace velmora {

// True when a window of that class listens (an instance is running).
bool InstanceRunning(const std::string& window_class);

// Sends the message to the listening window; false when none listens or the
// message could not be written.
bool SendToInstance(const std::string& window_class, int message);

// Listens for messages to the window class until destroyed, on the thread
// that made it. A socket left by an instance that ended without clean-up is
// replaced; a live one is not.
class InstanceListener {
 public:
  InstanceListener(const std::string& window_class, std::function<void(int message)> on_message);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // False when another live instance holds the name.
  bool listening() const;

 private:
  struct Connection;

  void Accept();
  // Reads what the connection has sent and delivers its complete lines.
  void Read(int fd);

  std::string socket_path_;
  int listen_fd_ = -1;
  std::function<void(int)> on_message_;
  std::unique_ptr<QSocketNotifier> accept_notifier_;
  std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace velmora
