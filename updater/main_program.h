// Stopping the main program of this installation before its files are
// replaced.
//
// The main program's windows listen on per-user local sockets named after
// their window classes ("VelmoraLogin" for the login window, "VelmoraFrame"
// for the main window): the socket path is MainProgramSocketFolder() + class
// name, that is "$XDG_RUNTIME_DIR/velmora/<class>", or, without
// XDG_RUNTIME_DIR, "<temporary folder>/velmora-<uid>/<class>" (the folder
// made with mode 0700 by whoever listens first). A message is one connection
// carrying the window message number as decimal text, then the end of the
// stream; the GUI listens with QLocalServer under the full path.
//
// Thread safety: any thread; nothing shared. Failures are skipped (a window
// that is not there, a process that has already gone) and return false.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/env.h"

namespace velmora {

inline constexpr char kLoginWindowClass[] = "VelmoraLogin";
inline constexpr char kFrameWindowClass[] = "VelmoraFrame";
inline constexpr int kCloseMessage = 16;  // the window close request

// The folder of the main program's local sockets, ending in "/".
std::string MainProgramSocketFolder();

// Sends window message `message` to the window listening at socket_path.
// Returns false when nothing listens there.
bool SendWindowMessage(const std::string& socket_path, int message);

// The processes of the current user whose executable is exactly
// program_folder + "velmora" (links resolved), the calling process excluded.
std::vector<pid_t> FindMainProgramProcesses(const std::string& program_folder);

// Asks the login window, then the main window, to close (one second apart,
// through env), waits one more second, then kills what is left of this
// installation's main program. Processes of other installations or users
// are never touched.
void CloseMainProgram(Env& env, const std::string& program_folder,
                      const std::string& socket_folder = MainProgramSocketFolder());

}  // namespace velmora
