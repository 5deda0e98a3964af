// Test helpers for isolation from the machine: a private temporary folder and
// a scoped environment variable.
//
// Not thread-safe across tests that change the same variable; gtest runs the
// tests of one binary one after another, which is what they rely on.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// A fresh, empty folder under $TMPDIR (or /tmp), removed with everything in
// it when the object is destroyed. path() ends with '/'.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + name.
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable for its
// lifetime and restores the previous state afterwards.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes a whole file, replacing it; false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace velmora
