// Shell "open" of a web address, folder or file in the user's default
// program (QDesktopServices, xdg-open underneath).
//
// A target starting with '/' is a local path; one with "://" is used as it
// is; anything else is a scheme-less service address as the services file
// writes them and is opened as http://target. The result is ignored by every
// caller, as the program always has; ShellOpen reports it for the log.
//
// Tests record the calls instead of starting a browser: while a
// ShellOpenRecorder lives, ShellOpen only appends the target to it.
// Thread: the GUI thread (workers hand the call over through their window).
#pragma once

#include <string>
#include <vector>

namespace velmora {

bool ShellOpen(const std::string& target);

class ShellOpenRecorder {
 public:
  ShellOpenRecorder();
  ~ShellOpenRecorder();
  ShellOpenRecorder(const ShellOpenRecorder&) = delete;
  ShellOpenRecorder& operator=(const ShellOpenRecorder&) = delete;

  // The targets opened so far, as given to ShellOpen.
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  friend bool ShellOpen(const std::string& target);
  std::vector<std::string> opened_;
};

}  // namespace velmora
