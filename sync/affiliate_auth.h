// AffiliateAuthorization: the engine side of the authorization window. The
// window shows the affiliate platform's pages in its browser and reports each
// finished page here; this object decides what follows:
//
//   - on an affiliate page with a "_tb_token_" cookie it keeps the cookie
//     text as App().alimama_cookie (every such page) and starts the member-id
//     thread when none runs: loading panel, member probes, their failure
//     texts, the access-denied question, then the window's authorize timer;
//   - the timer's address is SignedAuthorizeUrl(): the OAuth authorize page
//     whose redirect goes to the Karvo OAuth service with the account, the
//     member id, the time and their sign as path segments;
//   - the OAuth service's success page hides the window, clears the session
//     and the shared-session mobile, saves the settings and wakes the
//     session loop, which then fetches the new session at once;
//   - the share page's Save takes a mobile number whose session is shared.
//
// Threads: the constructor, DocumentComplete, SaveShareMobile and the
// destructor run on the window thread. The member-id thread calls the view
// (which hands its calls to the window thread without waiting) and the
// prompter (which waits for the answer); it sleeps through App().env. The
// destructor waits for a running member-id thread.
//
// Ownership: view and prompter are borrowed and outlive this object.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/auth_view.h"
#include "app/prompter.h"

namespace velmora {

// The affiliate platform's mini login page, which returns to the platform's
// taobaoke login page once the user has signed in.
std::string AffiliateLoginUrl();
// The OAuth authorize page for the application, redirecting to the Karvo
// OAuth service's "/tb-session/create".
std::string AuthorizeUrl();

class AffiliateAuthorization {
 public:
  // wake_session_loop: makes the session loop query the session service now.
  AffiliateAuthorization(AuthView& view, Prompter& prompter,
                         std::function<void()> wake_session_loop);
  ~AffiliateAuthorization();
  AffiliateAuthorization(const AffiliateAuthorization&) = delete;
  AffiliateAuthorization& operator=(const AffiliateAuthorization&) = delete;

  // A document finished loading in the browser. Returns true when it started
  // the member-id thread.
  bool DocumentComplete(const std::string& url);

  // The authorize address the timer opens, signed for the account and the
  // member id known now, at the current local time.
  std::string SignedAuthorizeUrl() const;

  // Takes text, blanks removed, as the shared-session mobile (empty clears
  // it), saves it, wakes the session loop and hides the window.
  void SaveShareMobile(const std::string& text);

  bool member_thread_busy() const { return member_thread_busy_; }
  // Waits until a running member-id thread has ended (tests, shutdown).
  void JoinMemberThread();

 private:
  void ReadMemberId();

  AuthView& view_;
  Prompter& prompter_;
  std::function<void()> wake_session_loop_;
  std::atomic<bool> member_thread_busy_{false};
  std::thread member_thread_;
};

// The window's texts, shared with its tests.
inline constexpr const char* kReadingMemberIdTips = "正在获取联盟ID..";
inline constexpr const char* kOpeningAuthorizeTips = "准备打开授权页面...";
inline constexpr const char* kAccessDeniedTips = "访问联盟受限，获取联盟ID失败";
inline constexpr const char* kAccessDeniedTitle = "联盟访问受限";
// Delay of the authorize timer, and the pause after a failed member probe.
inline constexpr uint32_t kAuthorizeTimerMs = 2000;
inline constexpr uint32_t kProbeFailurePauseMs = 5000;

}  // namespace velmora
