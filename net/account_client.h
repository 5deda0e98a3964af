#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "app/login_view.h"
#include "app/prompter.h"

namespace velmora {

class Env;

// What the user typed, taken from the login window when the attempt starts.
struct LoginInput {
  std::string mobile;     // the account name, sent exactly as typed
  std::string password;   // sent percent-encoded as UTF-8
  bool remember = false;  // "记住密码" ticked
};

// One login attempt against the Karvo account service, run on the calling
// thread: on success fills the account fields of App(), stores the account
// as the remember-me rule says, offers to correct the computer clock through
// App().env (a question on `prompter`) and closes the view with 1. On failure
// the view keeps its window open with the reason in the tips line (a network
// failure also shows a warning) and App() is unchanged. Returns whether the
// login succeeded.
bool RunLoginAttempt(LoginView& view, Prompter& prompter, const LoginInput& input);

// Runs login attempts on worker threads started through the Env, one at a
// time: Start while an attempt runs starts nothing (the Enter key stays live
// while the login button is disabled). Start may be called from any thread;
// the view and the prompter must outlive the attempt. The destructor waits for a running
// attempt.
class LoginAttempts {
 public:
  explicit LoginAttempts(Env& env);
  ~LoginAttempts();
  LoginAttempts(const LoginAttempts&) = delete;
  LoginAttempts& operator=(const LoginAttempts&) = delete;

  // Starts an attempt; false (and nothing started) when one is still running.
  bool Start(LoginView& view, Prompter& prompter, LoginInput input);
  // Waits until the attempt started last has ended.
  void Wait();

 private:
  Env& env_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace velmora
