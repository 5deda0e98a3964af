// The program version: the settings file's version entry, the updater's
// command line, the login request, the window title and the start-up log.
#pragma once

namespace velmora {

inline constexpr const char* kVersion = "1.29";

}  // namespace velmora
