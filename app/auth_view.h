// AuthView: what the engine's side of the affiliate authorization drives in
// the authorization window (the member-id step after an affiliate sign-in,
// and the OAuth round that follows it). The authorization window implements
// it over "web_taobao_auth", "control_loading" and "label_loading_tips";
// tests use the recorder in tests/support/recording_views.h. Message boxes of
// the authorization go through the Prompter.
//
// Threads: ShowLoading, SetLoadingTips, StartAuthorizeTimer, OpenExternal and
// Hide come from the member-id worker thread or the window thread; an
// implementation hands them to the window thread and returns without waiting.
// ReadCookies is called on the window thread only (it answers from the
// browser's cookie store). Ownership: the window owns the view for the life of
// the program; engine code borrows it for a call or a thread's run. Texts and
// addresses are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

class AuthView {
 public:
  virtual ~AuthView() = default;
  // Hides the browser and shows the loading panel with `tips`.
  virtual void ShowLoading(const std::string& tips) = 0;
  // Replaces the loading panel's tips line.
  virtual void SetLoadingTips(const std::string& tips) = 0;
  // Starts the window's authorize timer: after `delay_ms` the window thread
  // opens the signed authorize address in the browser (shown again, the
  // loading panel hidden).
  virtual void StartAuthorizeTimer(uint32_t delay_ms) = 0;
  // Opens `url` in the desktop's default browser, outside the window.
  virtual void OpenExternal(const std::string& url) = 0;
  // Hides the authorization window.
  virtual void Hide() = 0;
  // The browser's cookies for `domain`, HttpOnly ones included, as
  // "name=value;name=value"; empty when there are none.
  virtual std::string ReadCookies(const std::string& domain) = 0;
};

}  // namespace velmora
