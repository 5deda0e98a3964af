// Libraries a program opens by name when it first needs them instead of
// linking them, so that a program which may never use them (the desktop
// program before its first window) does not load and relocate them at start.
//
// Thread safety: both functions may be called from any thread.
#pragma once

#include <string>

namespace velmora {

// The library `file` opened, or null: when the program already has `probe`
// (it links or defines the library itself) nothing is opened, and null is
// what FindFunction then expects. `why` tells why a library could not be
// opened; it stays empty otherwise.
void* OpenLibraryUnlessLinked(const char* file, const char* probe, std::string* why);

// Finds a function by name, the program's own definition first, then the
// library's; false when neither has it.
void* FindLibraryFunction(void* library, const char* name);

template <class Function>
bool FindFunction(void* library, const char* name, Function& function) {
  void* found = FindLibraryFunction(library, name);
  function = reinterpret_cast<Function>(found);
  return found != nullptr;
}

}  // namespace velmora
