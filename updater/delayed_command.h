// Running a shell command after the updater has ended: the last copy of the
// unpacked package over the program folder, when files that were in use can
// be replaced.
//
// Thread safety: any thread. The command runs in a detached process group
// of its own; nothing waits for it.
#pragma once

#include <string>

namespace velmora {

// text quoted for sh: inside single quotes, with every ' written as '\''.
std::string ShellQuote(const std::string& text);

// The command that copies the whole tree below unpack_folder over
// program_folder (both quoted; either may lack the trailing "/").
std::string DelayedCopyCommand(const std::string& unpack_folder, const std::string& program_folder);

// Starts `sh -c 'sleep <delay_seconds>; <command>'` detached from this
// process (it outlives it). Returns false when it could not be started.
bool DelayedCommand(const std::string& command, int delay_seconds);

}  // namespace velmora
