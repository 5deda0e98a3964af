#include "common/shared_library.h"

#include <dlfcn.h>

namespace velmora {

void* OpenLibraryUnlessLinked(const char* file, const char* probe, std::string* why) {
  why->clear();
  if (dlsym(RTLD_DEFAULT, probe)) return nullptr;
  // Never closed: what the library hands out may live until the process ends.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) *why = dlerror();
  return library;
}

void* FindLibraryFunction(void* library, const char* name) {
  void* found = dlsym(RTLD_DEFAULT, name);
  if (!found && library) found = dlsym(library, name);
  return found;
}

}  // namespace velmora
