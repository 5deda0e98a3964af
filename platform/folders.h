// Where the program keeps its files on this machine.
//
// Every folder text ends with '/'. The functions only resolve names from the
// environment; they create nothing, except CreateFolders. Thread-safe as long
// as nobody changes the environment at the same time.
#pragma once

#include <string>

namespace velmora {

// The per-user data folder: $VELMORA_DATA_DIR when set, else
// $XDG_DATA_HOME/Velmora/, else ~/.local/share/Velmora/ (home from $HOME or
// the password database). Empty base paths count as unset.
std::string UserDataFolder();

// The temporary folder: $TMPDIR when set and non-empty, else /tmp/.
std::string TempFolder();

// The folder of the running program file (/proc/self/exe); empty when it
// cannot be read.
std::string ExecutableFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME/, else ~/.config/.
std::string UserConfigFolder();

// Creates the folder and any missing parents (mode 0700 for new levels).
// Returns true when the folder exists afterwards.
bool CreateFolders(const std::string& path);

// The folder text with a '/' at its end; "" becomes "/".
std::string WithSlash(std::string folder);

// True when path names an existing folder.
bool FolderExists(const std::string& path);

// The folder with every link resolved, ending in '/'; empty when it cannot be
// resolved (it does not exist, or the text is empty).
std::string RealFolder(const std::string& folder);

}  // namespace velmora
