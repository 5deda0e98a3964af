// Libraries a program opens by name when it first needs them instead of
// linking them, so that a program which may never use them (the desktop
// program before its first window) does not load and relocate them at start.
//
// Thread safety: every function may be called from any thread; a
// LibraryFunctions is read-only once made.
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

// A library's functions in a table of the program's: the library `file` is
// opened (unless the program has `probe`) and `find` fills the table from it,
// saying whether every function was there. Made once, as a function-local
// static of the library's accessor.
template <class Table>
class LibraryFunctions {
 public:
  LibraryFunctions(const char* file, const char* probe, bool (*find)(void* library, Table& table)) {
    void* library = OpenLibraryUnlessLinked(file, probe, &why_);
    complete_ = find(library, table_);
    if (!complete_ && why_.empty())
      why_ = std::string(file) + " lacks a function this program needs";
  }

  // The table; null when the library cannot be used, and then `why` (when
  // given) says why.
  const Table* Get(std::string* why) const {
    if (!complete_ && why) *why = why_;
    return complete_ ? &table_ : nullptr;
  }

 private:
  Table table_{};
  bool complete_ = false;
  std::string why_;
};

}  // namespace velmora
