// Test hook for crash tests: with VELMORA_CRASH_AT="<place>:<n>" in the
// environment the process kills itself with SIGKILL the nth time (counted
// from 1, over all threads) it reaches CrashPoint(<place>), as a power cut at
// that moment would end it. Tests use it to show that a run killed anywhere
// loses nothing and that the next run converges. Without the variable a call
// costs one test of a pointer.
//
// Places:
//   "save"        each SQLite call of an order save, before it reaches SQLite
//   "accepted"    a batch the partner system accepted, before it is stored
//   "file-write"  each settings, registry or state file write, once the new
//                 content is on disk and before it replaces the old file
//   "file-write <name>"  the same, for the file called <name> alone
//                 (e.g. "file-write registry")
#pragma once

#include <string_view>

namespace velmora {

void CrashPoint(std::string_view place);

}  // namespace velmora
