#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmora {

// Sets VELMORA_CODEPAGE for the lifetime of the object and restores the
// previous value afterwards, so tests that run in one process stay apart.
class ScopedCodePage {
 public:
  explicit ScopedCodePage(const char* code_set) {
    if (const char* old = std::getenv("VELMORA_CODEPAGE")) previous_ = old;
    setenv("VELMORA_CODEPAGE", code_set, 1);
  }
  ~ScopedCodePage() {
    if (previous_) {
      setenv("VELMORA_CODEPAGE", previous_->c_str(), 1);
    } else {
      unsetenv("VELMORA_CODEPAGE");
    }
  }
  ScopedCodePage(const ScopedCodePage&) = delete;
  ScopedCodePage& operator=(const ScopedCodePage&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace velmora
