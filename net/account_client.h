#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class Env;

// What a login attempt shows to the user. The login window, velmora-sync and
// tests implement it. Every call comes from the attempt's worker thread; an
// implementation that owns widgets hands the change to its own thread.
class LoginView {
 public:
  virtual ~LoginView() = default;
  // Enables or disables the login button ("btn_login").
  virtual void SetLoginEnabled(bool enabled) = 0;
  // Replaces the tips line ("label_tips").
  virtual void SetTips(const std::string& text) = 0;
  // A warning box with one OK button; returns once it is dismissed.
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;
  // A question box with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // Ends the login window with the given result (1 after a successful login).
  virtual void Close(int result) = 0;
};

// What the user typed, taken from the login window when the attempt starts.
struct LoginInput {
  std::string mobile;     // the account name, sent exactly as typed
  std::string password;   // sent percent-encoded as UTF-8
  bool remember = false;  // "记住密码" ticked
};

// One login attempt against the Karvo account service, run on the calling
// thread: on success fills the account fields of App(), stores the account
// as the remember-me rule says, offers to correct the computer clock through
// App().env and closes the view with 1. On failure the view keeps its window
// open with the reason in the tips line and App() is unchanged. Returns
// whether the login succeeded.
bool RunLoginAttempt(LoginView& view, const LoginInput& input);

// Runs login attempts on worker threads started through the Env, one at a
// time: Start while an attempt runs starts nothing (the Enter key stays live
// while the login button is disabled). Start may be called from any thread;
// the view must outlive the attempt. The destructor waits for a running
// attempt.
class LoginAttempts {
 public:
  explicit LoginAttempts(Env& env);
  ~LoginAttempts();
  LoginAttempts(const LoginAttempts&) = delete;
  LoginAttempts& operator=(const LoginAttempts&) = delete;

  // Starts an attempt; false (and nothing started) when one is still running.
  bool Start(LoginView& view, LoginInput input);
  // Waits until the attempt started last has ended.
  void Wait();

 private:
  Env& env_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace velmora
