/*
 * Implements the test isolation helpers. TempDir creates a unique folder with mkdtemp and removes
 * its whole tree on destruction. ScopedEnvVar records one environment variable and restores it.
 * Two functions read or replace a whole file in binary mode.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = (base && *base) ? base : "/tmp";
  // mkdtemp needs six trailing X characters; with TMPDIR=/var/tmp the pattern becomes
  // /var/tmp/velmora-test-XXXXXX.
  if (pattern.back() != '/') pattern += '/';
  pattern += "velmora-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnvVar::ScopedEnvVar(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
  if (const char* old = getenv(name.c_str())) old_ = old;
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnvVar::~ScopedEnvVar() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace velmora
