// Finding the running instance by its main window's class, and the messages
// a second start sends it.
//
// The main window listens, while it exists, on a per-user local socket named
// after its window class ("VelmoraFrame"); another process connects to it and
// writes the message number as decimal text followed by a line break. Only
// the same user can connect (the socket is private to the user). The socket
// file lives in the temporary folder ($TMPDIR, else /tmp), so a test with its
// own TMPDIR has its own instances.
//
// Threads: the GUI thread (InstanceListener delivers on the thread that made
// it).
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace velmora {

// The socket name for a window class, e.g. "VelmoraFrame-1000".
std::string InstanceSocketName(const std::string& window_class);

// True when a window of that class listens (an instance is running).
bool InstanceRunning(const std::string& window_class);

// Sends the message to the listening window; false when none listens or the
// message could not be written.
bool SendToInstance(const std::string& window_class, int message);

// Listens for messages to the window class until destroyed. A socket left by
// an instance that ended without clean-up is replaced; a live one is not.
class InstanceListener {
 public:
  InstanceListener(const std::string& window_class, std::function<void(int message)> on_message);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // False when another live instance holds the name.
  bool listening() const;

 private:
  std::unique_ptr<QLocalServer> server_;
  std::function<void(int)> on_message_;
};

}  // namespace velmora
