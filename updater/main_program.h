// Stopping the main program of this installation before its files are
// replaced: its login window and main window are asked to close through
// their instance sockets (app/instance_socket.h), then what is left of the
// process is killed.
//
// Thread safety: any thread; nothing shared. Failures are skipped (a window
// that is not there, a process that has already gone).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "app/instance_socket.h"
#include "platform/env.h"

namespace velmora {

inline constexpr char kLoginWindowClass[] = "VelmoraLogin";
inline constexpr char kFrameWindowClass[] = "VelmoraFrame";

// The processes of the current user whose executable is exactly
// program_folder + "velmora" (links resolved), the calling process excluded.
std::vector<pid_t> FindMainProgramProcesses(const std::string& program_folder);

// Asks the login window, then the main window, of the program in
// program_folder to close (one second apart, through env), waits one more
// second, then kills what is left of this installation's main program.
// Windows and processes of other installations or users are never touched.
// socket_folder is where the windows' sockets are (tests give their own).
void CloseMainProgram(Env& env, const std::string& program_folder,
                      const std::string& socket_folder = InstanceSocketFolder());

}  // namespace velmora
