// How a running program's window is found by its window class and sent a
// message: the window listens on a per-user local socket, and a message is a
// line "<number>[ <argument>]\n" written to it. The desktop program's windows
// listen on the socket ListenInstanceSocket() makes at InstanceSocketPath();
// a second start and the updater (which links no Qt) send with
// SendInstanceMessage.
//
// The close request (kCloseMessage) names the program folder of the sender
// as its argument: a window closes only for its own installation, so the
// updater of one folder never closes a program started from another.
//
// Thread safety: every function is independent; any thread. Failures are
// returned as false.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// The window close request.
inline constexpr int kCloseMessage = 16;

// The folder of the instance sockets, ending in "/": the temporary folder,
// so that a test with its own TMPDIR has its own instances.
std::string InstanceSocketFolder();

// The socket of a window class for this user, e.g. "/tmp/VelmoraFrame-1000".
std::string InstanceSocketPath(const std::string& window_class,
                               const std::string& folder = InstanceSocketFolder());

// One message as it travels, line break included.
std::string InstanceMessageLine(int message, const std::string& argument = "");

// Reads a line without its line break; false when it does not start with a
// number (the argument is what follows the first blank).
bool ParseInstanceMessageLine(const std::string& line, int* message, std::string* argument);

// True when a window listens at socket_path (its program is running).
bool InstanceListening(const std::string& socket_path);

// Sends the message to the window listening at socket_path; false when
// nothing listens there or the line could not be written.
bool SendInstanceMessage(const std::string& socket_path, int message,
                         const std::string& argument = "");

// Makes the listening socket at socket_path, usable by this user only, and
// returns it (non-blocking, close-on-exec); -1 when a live window listens
// there already or the socket cannot be made. A socket file nobody listens
// at, which an instance that ended without clean-up leaves, is replaced.
int ListenInstanceSocket(const std::string& socket_path);

// Takes the complete lines out of what a connection has sent so far; what
// follows the last line break stays in `pending`.
std::vector<std::string> TakeInstanceMessageLines(std::string& pending);

// True when folder names the folder this program runs from (links resolved):
// the check a window makes before it obeys a close request.
bool IsOwnProgramFolder(const std::string& folder);

}  // namespace velmora
