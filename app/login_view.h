// LoginView: what a login attempt changes in the login window besides its
// message boxes (those go through the Prompter). The login window implements
// it over "btn_login" and "label_tips", velmora-sync on the terminal, tests
// with the recorder in tests/support/recording_views.h.
//
// Threads: every call comes from the attempt's worker thread; an
// implementation that owns widgets hands the change to its own thread and
// returns without waiting. Ownership: the window owns the view; an attempt
// borrows it and the view must outlive the attempt (LoginAttempts::Wait).
// Texts are UTF-8.
#pragma once

#include <string>

namespace velmora {

class LoginView {
 public:
  virtual ~LoginView() = default;
  // Enables or disables the login button ("btn_login").
  virtual void SetLoginEnabled(bool enabled) = 0;
  // Replaces the tips line ("label_tips").
  virtual void SetTips(const std::string& text) = 0;
  // Ends the login window with the given result (1 after a successful login).
  virtual void Close(int result) = 0;
};

}  // namespace velmora
