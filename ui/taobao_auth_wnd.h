// CTaobaoAuthWnd: the authorization window ("淘宝联盟新接口授权"). Two pages:
// the affiliate platform's login in an embedded browser, which leads through
// the member id to the platform's OAuth authorize page, and the share page,
// which names the mobile number of another Karvo account whose session this
// account uses. What happens after each finished page is decided by
// AffiliateAuthorization (sync/affiliate_auth.h); the window shows it.
//
// Created once, hidden, by the main window at its initialisation, and kept
// for the life of the program; closing hides it. The browser (Chromium) is
// made at the first ShowAuthWindow(true), so the main window opens without
// starting it; until then ReadCookies answers empty.
//
// Threads: the window thread for everything but the AuthView calls, which
// also come from the member-id thread and are handed to the window thread
// without waiting. The access-denied question is a message box on the
// window's own hand-over (ui/message_box.h); addresses outside the window
// open through ShellOpen (ui/shell_open.h). wake_session_loop is kept for
// the window's life.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/auth_view.h"
#include "sync/affiliate_auth.h"
#include "ui/message_box.h"
#include "ui/window_impl_base.h"

namespace velmora {

class WebBrowser;

class CTaobaoAuthWnd : public WindowImplBase, public AuthView {
 public:
  // The timer that opens the signed authorize page.
  static constexpr int kAuthorizeTimer = 10;

  explicit CTaobaoAuthWnd(std::function<void()> wake_session_loop);
  ~CTaobaoAuthWnd() override;

  std::string GetWindowClassName() const override { return "TaobaoAuthWnd"; }
  std::string GetSkinFile() const override { return "taobao_auth_wnd.ui"; }
  void InitWindow() override;
  void Notify(const Notification& msg) override;
  int64_t HandleCustomMessage(int message, int64_t wparam, int64_t lparam, bool& handled) override;

  // Showing: centres the window, shows the browser (made now if needed) on
  // the affiliate login page and fills the share page's field; then shows or
  // hides the window. Window thread.
  void ShowAuthWindow(bool show);

  // AuthView.
  void ShowLoading(const std::string& tips) override;
  void SetLoadingTips(const std::string& tips) override;
  void StartAuthorizeTimer(uint32_t delay_ms) override;
  void OpenExternal(const std::string& url) override;
  void Hide() override;
  std::string ReadCookies(const std::string& domain) override;

  // The browser; null before the first ShowAuthWindow(true) or when no
  // browser engine is registered.
  WebBrowser* browser() { return browser_.get(); }
  AffiliateAuthorization& authorization() { return authorization_; }

 private:
  void ShowBrowser();
  void DocumentComplete(const std::string& url);
  void FillShareMobile();

  QtPrompter prompter_{hand_over()};
  AffiliateAuthorization authorization_;
  std::unique_ptr<WebBrowser> browser_;
};

}  // namespace velmora
