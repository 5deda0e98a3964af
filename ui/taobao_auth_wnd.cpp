/*
 * Hosts the authorization pages and forwards their events to AffiliateAuthorization, which steers
 * the flow back through the AuthView methods here. Finished page loads of the embedded browser
 * reach authorization_ as DocumentComplete, and the share page's button passes the edited mobile
 * number to SaveShareMobile. StartAuthorizeTimer and OpenExternal go through hand_over() because
 * the member-id thread may call them; the timer message then fetches the signed authorize URL and
 * loads it in the browser. The destructor stops that hand-over before joining the member-id
 * thread.
 */
#include "ui/taobao_auth_wnd.h"

#include <QStackedWidget>
#include <QWidget>
#include <mutex>

#include "app/app_context.h"
#include "ui/shell_open.h"
#include "ui/web_browser.h"

namespace velmora {

CTaobaoAuthWnd::CTaobaoAuthWnd(std::function<void()> wake_session_loop)
    : authorization_(*this, prompter_, std::move(wake_session_loop)) {}

CTaobaoAuthWnd::~CTaobaoAuthWnd() {
  // The member-id thread may still hand calls over; drop them before waiting.
  hand_over().Stop();
  authorization_.JoinMemberThread();
}

void CTaobaoAuthWnd::InitWindow() {
  SetIcon(kProgramIcon);
  GetWidget()->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (QWidget* web = FindControl("web_taobao_auth")) web->setGeometry(-245, 0, 800, 388);
}

void CTaobaoAuthWnd::ShowAuthWindow(bool show) {
  if (show) {
    CenterWindow();
    ShowBrowser();
    if (browser_) browser_->Navigate(AffiliateLoginUrl());
    FillShareMobile();
  }
  ShowWindow(show);
}

void CTaobaoAuthWnd::ShowBrowser() {
  if (!browser_) {
    // The browser is made once; a null result is tried again on each later call, since browser_
    // stays empty.
    browser_ = CreateWebBrowser(FindControl("web_taobao_auth"), App().data_dir + "browser");
    if (browser_) {
      browser_->SetDocumentCompleteHandler(
          [this](const std::string& url) { DocumentComplete(url); });
    }
  }
  SetVisible("web_taobao_auth", true);
  SetVisible("control_loading", false);
}

void CTaobaoAuthWnd::DocumentComplete(const std::string& url) {
  authorization_.DocumentComplete(url);
}

void CTaobaoAuthWnd::FillShareMobile() {
  SetText("edit_session_from_mobile", App().Session().share_mobile);
}

void CTaobaoAuthWnd::Notify(const Notification& msg) {
  if (msg.type == "click") {
    if (msg.sender_name == "closebtn") {
      ShowWindow(false);
      return;
    }
    if (msg.sender_name == "btn_save_session_from_mobile") {
      authorization_.SaveShareMobile(Text("edit_session_from_mobile"));
      return;
    }
  } else if (msg.type == "selectchanged") {
    auto* pages = FindControl<QStackedWidget>("tab_panels");
    if (msg.sender_name == "option_taobao_auth") {
      if (pages) pages->setCurrentIndex(0);
      return;
    }
    if (msg.sender_name == "option_session_share") {
      FillShareMobile();
      if (pages) pages->setCurrentIndex(1);
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

int64_t CTaobaoAuthWnd::HandleCustomMessage(int message, int64_t wparam, int64_t lparam,
                                            bool& handled) {
  if (message == kTimerMessage && wparam == kAuthorizeTimer) {
    // Killing the timer first makes it fire once for each StartAuthorizeTimer.
    KillTimer(kAuthorizeTimer);
    const std::string url = authorization_.SignedAuthorizeUrl();
    ShowBrowser();
    if (browser_) browser_->Navigate(url);
    handled = true;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

void CTaobaoAuthWnd::ShowLoading(const std::string& tips) {
  SetVisible("web_taobao_auth", false);
  SetVisible("control_loading", true);
  SetText("label_loading_tips", tips);
}

void CTaobaoAuthWnd::SetLoadingTips(const std::string& tips) {
  SetText("label_loading_tips", tips);
}

void CTaobaoAuthWnd::StartAuthorizeTimer(uint32_t delay_ms) {
  // SetTimer has to run on the window thread, so the call is queued and the caller does not wait.
  hand_over().Run([this, delay_ms] { SetTimer(kAuthorizeTimer, static_cast<int>(delay_ms)); });
}

void CTaobaoAuthWnd::OpenExternal(const std::string& url) {
  hand_over().Run([url] { ShellOpen(url); });
}

void CTaobaoAuthWnd::Hide() { ShowWindow(false); }

std::string CTaobaoAuthWnd::ReadCookies(const std::string& domain) {
  if (!browser_) return "";
  // A failed cookie read gives the empty string, the same as a missing browser.
  return browser_->ReadBrowserCookies(BrowserAddress(domain) + "/").value_or("");
}

}  // namespace velmora
