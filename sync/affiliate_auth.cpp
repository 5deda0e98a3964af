/*
 * Drives the authorization window's flow from the pages it finishes loading. DocumentComplete
 * handles an affiliate-domain page that carries a non-empty "_tb_token_" cookie: it stores the
 * cookie text in the session and, unless one is already busy, starts ReadMemberId on its own
 * thread. It also handles the OAuth success page: it hides the window, resets the session and
 * wakes the session loop. ReadMemberId probes the member identity, deals with a failed probe, then
 * starts the window's authorize timer, whose address comes from SignedAuthorizeUrl.
 * member_thread_busy_ is shared by both threads: the window thread sets it before starting the
 * member thread, and that thread clears it as its last step.
 */
#include "sync/affiliate_auth.h"

#include <mutex>

#include "app/app_context.h"
#include "app/log_writer.h"
#include "common/sign.h"
#include "common/text.h"
#include "common/time_text.h"
#include "net/http_client.h"
#include "net/member_probes.h"

namespace velmora {
namespace {

// The host (with port) of an address, as the platform's own pages name it.
std::string HostOf(const std::string& url) {
  // An address that cannot be split gives an empty host, which then matches no domain.
  const std::optional<AddressParts> parts = SplitAddress(url);
  return parts ? parts->host : std::string();
}

bool Contains(const std::string& text, const std::string& part) {
  // An empty part never matches, so an empty affiliate domain accepts no page.
  return !part.empty() && text.find(part) != std::string::npos;
}

}  // namespace

std::string AffiliateLoginUrl() {
  const ServiceEndpoints& services = App().services;
  // The return address names the login host alone, as the platform expects.
  std::string login_host = services.taobao_login;
  if (const size_t scheme = login_host.find("://"); scheme != std::string::npos) {
    login_host.erase(0, scheme + 3);
  }
  login_host = login_host.substr(0, login_host.find('/'));
  // The redirect target is percent-encoded with a fixed http scheme, and the bare login host is
  // inserted into it unencoded.
  return BrowserAddress(services.taobao_login) +
         "/member/login.jhtml?style=mini&newMini2=true&from=alimama&redirectURL=http%3A%2F%2F" +
         login_host +
         "%2Fmember%2Ftaobaoke%2Flogin.htm%3Fis_login%3d1&full_redirect=true&disableQuickLogin="
         "true";
}

std::string AuthorizeUrl() {
  const ServiceEndpoints& services = App().services;
  return BrowserAddress(services.oauth_authorize) +
         "/authorize?response_type=code&client_id=" + services.oauth_client_id +
         "&redirect_uri=" + BrowserAddress(services.oauth_service) + "/tb-session/create";
}

AffiliateAuthorization::AffiliateAuthorization(AuthView& view, Prompter& prompter,
                                               std::function<void()> wake_session_loop)
    : view_(view), prompter_(prompter), wake_session_loop_(std::move(wake_session_loop)) {}

// Waiting here keeps `this`, which the member thread captured, alive until that thread ends.
AffiliateAuthorization::~AffiliateAuthorization() { JoinMemberThread(); }

void AffiliateAuthorization::JoinMemberThread() {
  if (member_thread_.joinable()) App().env->JoinThread(member_thread_);
}

bool AffiliateAuthorization::DocumentComplete(const std::string& url) {
  AppContext& app = App();
  const std::string domain = app.services.affiliate_domain;
  DebugOutput(FormatText("\nDocumentComplete:%s\n", url));
  const std::string cookies = view_.ReadCookies(domain);
  DebugOutput(FormatText("alimama cookie:%s\n", cookies));

  bool started = false;
  if (Contains(HostOf(url), domain)) {
    const std::optional<std::string> token = CookieValue(cookies, "_tb_token_");
    // A missing or empty token skips both storing the cookie and starting the thread.
    if (token && !token->empty()) {
      app.EditSession([&cookies](SessionSnapshot& session) { session.alimama_cookie = cookies; });
      // While a member thread is busy, the cookie is still refreshed but no second thread starts.
      if (!member_thread_busy_) {
        // The previous thread has cleared its flag as its last step.
        JoinMemberThread();
        // Set before the thread starts, so a page that finishes during start-up cannot start
        // another.
        member_thread_busy_ = true;
        member_thread_ = app.env->StartThread([this] { ReadMemberId(); });
        started = true;
      }
    }
  }

  // Checked independently of the affiliate-domain branch, so one call may do both.
  if (url.find("/tb-session/success") != std::string::npos) {
    view_.Hide();
    // The new session is the service's to hand out; the loop asks for it.
    app.EditSession([](SessionSnapshot& session) {
      session.session_key.clear();
      session.state = SessionState::kUnknown;
      session.share_mobile.clear();
    });
    // Saving an empty text clears the stored shared-session mobile as well.
    app.settings.SaveSharedSession("");
    if (wake_session_loop_) wake_session_loop_();
  }
  return started;
}

void AffiliateAuthorization::ReadMemberId() {
  AppContext& app = App();
  view_.ShowLoading(kReadingMemberIdTips);
  const MemberProbeResult result = ReadMemberIdentity();
  // The probe's result matters only while no member id is known; with an id the flow goes straight
  // to the authorize timer.
  if (app.Session().alimama_member_id == 0) {
    if (result == MemberProbeResult::Denied) {
      view_.SetLoadingTips(kAccessDeniedTips);
      const bool open_overview = prompter_.Question(
          kAccessDeniedTitle,
          "获取联盟ID失败，检测到是访问联盟受限。\r\n\r\n请重启路由器和猫后，打开联盟网页后台查看并"
          "解除,\r\n是否现在进入联盟网页？");
      // A "no" answer falls through to the authorize timer, like the other failures.
      if (open_overview) {
        view_.OpenExternal(BrowserAddress(app.services.affiliate_publisher) +
                           "/manage/overview/index.htm");
        view_.Hide();
        // Cleared so that signing in again once access is restored reads the
        // member id again, instead of leaving the window dead for this run.
        member_thread_busy_ = false;
        // This path starts no authorize timer; the user must sign in again.
        return;
      }
    } else {
      // Shows the probe's numeric result and then pauses kProbeFailurePauseMs (5000 ms) before
      // authorizing without a member id.
      view_.SetLoadingTips(
          FormatText("获取联盟ID失败(%d)，准备直接授权", static_cast<int>(result)));
      app.env->Sleep(kProbeFailurePauseMs);
    }
  }
  view_.SetLoadingTips(kOpeningAuthorizeTips);
  view_.StartAuthorizeTimer(kAuthorizeTimerMs);
  // Must stay the last step: DocumentComplete joins the old thread only once this flag is false.
  member_thread_busy_ = false;
}

std::string AffiliateAuthorization::SignedAuthorizeUrl() const {
  AppContext& app = App();
  LocalTime now = app.env->LocalNow();
  // Zeroing the milliseconds makes the time value whole-second, and the sign is computed from that
  // same value.
  now.millisecond = 0;
  const int64_t t = TimeValueFromLocalTime(now);
  const int64_t member_id = app.Session().alimama_member_id;
  // The path segments are the user id, the member id (0 when unknown), the time and a sign; the
  // sign covers only the user id and the time.
  return FormatText("%s/%lld/%lld/%lld/%s", AuthorizeUrl(), app.user_id, member_id, t,
                    AuthorizeLinkSign(app.user_id, t));
}

void AffiliateAuthorization::SaveShareMobile(const std::string& text) {
  AppContext& app = App();
  std::string mobile = text;
  // Only ASCII spaces are removed; empty text clears the shared mobile.
  std::erase(mobile, ' ');
  app.EditSession([&mobile](SessionSnapshot& session) { session.share_mobile = mobile; });
  if (wake_session_loop_) wake_session_loop_();
  app.settings.SaveSharedSession(mobile);
  view_.Hide();
}

}  // namespace velmora
