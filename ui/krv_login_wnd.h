// CKrvLoginWnd: the login window. Asks for the Karvo account and password,
// runs each login attempt (net/account_client.h) on a worker thread and ends
// its modal run with 1 when the login succeeded, 0 when the user closed it.
//
// The fields start from the remembered account of App().settings; "记住密码"
// is ticked exactly when a password was remembered. A click on "btn_login" or
// Enter in the window starts an attempt; while one runs, further starts do
// nothing. "open_help_page" opens the maker's help page in the browser.
// While it exists it listens on its instance socket (ui/single_instance.h):
// the updater's close request for this installation closes it as "closebtn"
// does.
//
// Threads: created and shown on the window thread; the attempt's worker
// reaches the window only through the LoginView calls and its boxes, which
// the adapter hands over. Destroying the window waits for a running attempt.
#pragma once

#include <memory>

#include "net/account_client.h"
#include "ui/message_box.h"
#include "ui/single_instance.h"
#include "ui/window_impl_base.h"

namespace velmora {

class CKrvLoginWnd : public WindowImplBase, public LoginView {
 public:
  CKrvLoginWnd();
  ~CKrvLoginWnd() override;

  std::string GetWindowClassName() const override { return "VelmoraLogin"; }
  std::string GetSkinFile() const override { return "krv_login_wnd.ui"; }
  void InitWindow() override;
  void Notify(const Notification& msg) override;
  bool KeyDown(int key) override;

  // LoginView, called by the attempt's worker.
  void SetLoginEnabled(bool enabled) override;
  void SetTips(const std::string& text) override;
  void Close(int result) override { WindowImplBase::Close(result); }

  // The address "open_help_page" opens.
  static std::string HelpPageAddress();

 private:
  void StartLogin();

  QtPrompter prompter_{hand_over()};  // the attempt's boxes
  LoginAttempts attempts_;
  std::unique_ptr<InstanceListener> close_listener_;
};

}  // namespace velmora
