// The affiliate platform's pages: the mini login page, the OAuth authorize
// page, the member-information pages the member probes read, and the deny,
// limit and overload pages.
#include <fmt/format.h>
#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/text.h"
#include "sandbox/random.h"
#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// Heading text of the busy page that member_fault shows for kBusy.
constexpr const char* kOverloadText = "我们就算忙到挂水也要让你进去";

// Splits the Cookie header on ';', drops the leading blanks of each pair and returns the value
// after the first "name=" prefix; e.g. "a=1; _tb_token_=ab" gives "ab". A missing cookie and an
// empty value both give an empty string, and trailing blanks stay in the value.
std::string CookieValue(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(pos, end - pos);
    const size_t start = pair.find_first_not_of(' ');
    pair = start == std::string::npos ? std::string() : pair.substr(start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// The platform's pages are made for its 800-pixel mini frame, which the
// program's window shows only the middle of: the content sits in a narrow
// centred column, and the form fields stack.
std::string Page(const std::string& title, const std::string& body) {
  // Doubled braces are literal CSS braces for fmt. Only the title is escaped here, so callers
  // escape anything user-supplied inside body.
  return fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{}</title>"
      "<style>body{{margin:0;font:14px sans-serif;color:#333}}"
      "main{{width:280px;margin:0 auto;padding:16px 0}}h3{{margin:8px 0 12px}}"
      "input{{display:block;box-sizing:border-box;width:100%;height:34px;margin:0 0 10px;"
      "padding:0 8px;border:1px solid #ccc}}button{{width:100%;height:36px;border:0;"
      "background:#ff5000;color:#fff;font-size:15px}}</style>"
      "</head><body><main>\n{}\n</main></body></html>\n",
      HtmlEscape(title), body);
}

void SetHtml(httplib::Response& res, const std::string& html, int status = 200) {
  res.status = status;
  res.set_content(html, "text/html;charset=utf-8");
}

}  // namespace

// Issues a one-time code for platform_user and returns redirect_uri with the code appended. The
// code is 12 hex digits, the generator's low 48 bits. It draws from the next_token counter it
// shares with login tokens and is recorded in oauth_codes under the same lock.
std::string Sandbox::Impl::ApprovedRedirect(int platform_user, std::string redirect_uri) {
  std::string code;
  {
    std::lock_guard lock(mutex);
    code =
        fmt::format("{:012x}", SandboxRandom(MixSeed(options.seed ^ 0x0A17, next_token++)).Next() &
                                   0xffffffffffffull);
    oauth_codes[code] = platform_user;
  }
  if (redirect_uri.find("://") == std::string::npos) redirect_uri = "http://" + redirect_uri;
  return redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?code=" : "&code=") + code;
}

// Registers the platform pages for host; the handlers read the shared login, approval and fault
// state under mutex.
void Sandbox::Impl::AddAffiliateRoutes(httplib::Server& server, SandboxHost host) {
  const SandboxPaths& p = options.paths;

  // The platform user logged in through this request's cookies, or -1.
  auto logged_in = [this](const httplib::Request& req) {
    // platform_logins maps the 16-hex-digit token issued at login to an index into
    // PlatformUsers(); a missing cookie looks up the empty string.
    const std::string token = CookieValue(req, "_tb_token_");
    std::lock_guard lock(mutex);
    const auto it = platform_logins.find(token);
    return it == platform_logins.end() ? -1 : it->second;
  };
  auto login_url = [this](const httplib::Request& req, SandboxHost h, const std::string& back) {
    // back is URL-encoded into redirectURL; an empty back lets the login POST fall back to the
    // affiliate main index.
    return Origin(req, h) + options.paths.taobao_login +
           "/member/login.jhtml?style=mini&redirectURL=" + UrlEncode(back);
  };

  // ---- mini login page ----
  auto login_form = [](const std::string& redirect, const std::string& tip) {
    // Both the tip and the carried-over redirect are escaped; the redirect rides in a hidden field
    // so the POST gets it back.
    return Page(
        "淘宝网 - 登录",
        fmt::format("<h3>密码登录</h3><p style=\"color:red\">{}</p>"
                    "<form id=\"login-form\" method=\"post\">"
                    "<input type=\"hidden\" name=\"redirectURL\" value=\"{}\">"
                    "<input id=\"fm-login-id\" name=\"TPL_username\" placeholder=\"账号名\">"
                    "<input id=\"fm-login-password\" name=\"TPL_password\" type=\"password\" "
                    "placeholder=\"登录密码\">"
                    "<button id=\"login-submit\" type=\"submit\">登录</button></form>",
                    HtmlEscape(tip), HtmlEscape(redirect)));
  };
  Route(server, host, "GET", Rx(p.taobao_login) + "/member/login\\.jhtml",
        [login_form](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          SetHtml(res, login_form(FormValue(QueryFields(req), "redirectURL").value_or(""), ""));
        });
  Route(server, host, "POST", Rx(p.taobao_login) + "/member/login\\.jhtml",
        [this, login_form](const httplib::Request& req, httplib::Response& res, SandboxHost h) {
          // Browsers encode forms with "+" for blanks.
          std::string body = req.body;
          for (char& c : body) {
            if (c == '+') c = ' ';
          }
          const FormFields form = ParseForm(body);
          const std::string name = FormValue(form, "TPL_username").value_or("");
          const std::string password = FormValue(form, "TPL_password").value_or("");
          std::string redirect = FormValue(form, "redirectURL").value_or("");
          // The hidden field wins; the query string is the fallback when the body has no redirect.
          if (redirect.empty()) redirect = FormValue(QueryFields(req), "redirectURL").value_or("");
          int user = -1;
          // The matched index becomes the user id kept for the token; a wrong name or password
          // leaves -1.
          for (size_t i = 0; i < PlatformUsers().size(); ++i) {
            if (PlatformUsers()[i].login_name == name && PlatformUsers()[i].password == password) {
              user = static_cast<int>(i);
            }
          }
          // A failed login answers 200 with the form again, keeping the redirect and showing an
          // error tip.
          if (user < 0) {
            SetHtml(res, login_form(redirect, "账号名或登录密码不正确"));
            return;
          }
          std::string token;
          {
            std::lock_guard lock(mutex);
            // Login tokens mix the seed differently from OAuth codes but advance the same counter.
            token = fmt::format("{:016x}",
                                SandboxRandom(MixSeed(options.seed ^ 0x70C3, next_token++)).Next());
            platform_logins[token] = user;
          }
          // httplib keeps headers in a multimap, so each emplace adds another Set-Cookie line
          // instead of replacing the first; of the three, only _tb_token_ is read back by
          // logged_in.
          res.set_header("Set-Cookie", "_tb_token_=" + token + "; Path=/");
          res.headers.emplace("Set-Cookie", "cookie2=" + token.substr(0, 8) + "; Path=/; HttpOnly");
          res.headers.emplace("Set-Cookie",
                              "unb=" + PlatformUsers()[user].taobao_user_id + "; Path=/; HttpOnly");
          // With no redirect in the body or the query, a logged-in user lands on the affiliate
          // main index.
          if (redirect.empty())
            redirect = Origin(req, h) + options.paths.affiliate_main + "/index.htm";
          if (redirect.find("://") == std::string::npos) redirect = "http://" + redirect;
          res.set_redirect(redirect);
        });
  auto taobaoke_login = [this, logged_in, login_url](const httplib::Request& req,
                                                     httplib::Response& res, SandboxHost h) {
    if (logged_in(req) < 0) {
      // req.target keeps the query, so after login the browser comes back here and is then sent on
      // to the index.
      res.set_redirect(login_url(req, h, Origin(req, h) + req.target));
      return;
    }
    res.set_redirect(Origin(req, h) + options.paths.affiliate_main + "/index.htm");
  };
  Route(server, host, "GET", Rx(p.taobao_login) + "/member/taobaoke/login\\.htm", taobaoke_login);
  // The login page names its return address by host alone, so it may come
  // without the login base path.
  if (!p.taobao_login.empty()) {
    // Registered only when the base path is non-empty; otherwise it would repeat the route above.
    Route(server, host, "GET", "/member/taobaoke/login\\.htm", taobaoke_login);
  }

  // ---- affiliate main site ----
  Route(server, host, "GET", Rx(p.affiliate_main) + "/index\\.htm",
        [logged_in, login_url](const httplib::Request& req, httplib::Response& res, SandboxHost h) {
          const int user = logged_in(req);
          if (user < 0) {
            // A logged-out visitor gets the login page inside an iframe, with no return address.
            SetHtml(res,
                    Page("阿里妈妈", fmt::format("<p>请先登录</p><iframe id=\"taobaoLoginIfr\" "
                                                 "src=\"{}\"></iframe>",
                                                 HtmlEscape(login_url(req, h, "")))));
            return;
          }
          const PlatformUser& u = PlatformUsers()[user];
          SetHtml(res, Page("阿里妈妈 - 淘宝联盟", fmt::format("<p>欢迎，{}（会员ID {}）</p>",
                                                               HtmlEscape(u.nick), u.member_id)));
        });

  // Member pages answer by the member-page fault first.
  auto member_fault = [this](const httplib::Request& req, httplib::Response& res, SandboxHost h) {
    // Copies the fault under the lock and builds the answer without it. Returns true when it has
    // answered: a deny or limit redirect, or a 200 busy page. The other modes return false, and
    // the caller handles them.
    MemberPages mode;
    {
      std::lock_guard lock(mutex);
      mode = faults.member_pages;
    }
    switch (mode) {
      case MemberPages::kDenied:
        res.set_redirect(Origin(req, h) + options.paths.affiliate_security + "/deny.html");
        return true;
      case MemberPages::kLimited:
        res.set_redirect(Origin(req, h) + options.paths.affiliate_media + "/user/limit_status.htm");
        return true;
      case MemberPages::kBusy:
        SetHtml(res, Page("系统繁忙",
                          fmt::format("<h2>亲，{}！</h2><p>请稍后刷新重试</p>", kOverloadText)));
        return true;
      default:
        return false;
    }
  };
  // Read again by the handlers for kNotLoggedIn and kNoMemberId, which still answer in the normal
  // shape.
  auto member_mode = [this] {
    std::lock_guard lock(mutex);
    return faults.member_pages;
  };

  Route(
      server, host, "GET", Rx(p.affiliate_main) + "/getLogInfo\\.htm",
      [logged_in, member_fault, member_mode](const httplib::Request& req, httplib::Response& res,
                                             SandboxHost h) {
        if (member_fault(req, res, h)) return;
        std::string callback = FormValue(QueryFields(req), "callback").value_or("");
        // JSONP: a missing or empty callback name becomes "callback".
        if (callback.empty()) callback = "callback";
        // kNotLoggedIn makes even a valid login cookie answer as logged out.
        const int user = member_mode() == MemberPages::kNotLoggedIn ? -1 : logged_in(req);
        // Non-ASCII text travels as \u escapes, as the platform sends it.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> w(buffer);
        w.StartObject();
        // Logged out gives {"success":false,"message":"nologin"}; logged in gives a data object
        // and success true.
        if (user < 0) {
          w.Key("success");
          w.Bool(false);
          w.Key("message");
          w.String("nologin");
        } else {
          const PlatformUser& u = PlatformUsers()[user];
          w.Key("data");
          w.StartObject();
          // kNoMemberId drops only the member id; the nick and the user number are still sent.
          if (member_mode() != MemberPages::kNoMemberId) {
            w.Key("memberID");
            w.Int64(u.member_id);
          }
          w.Key("nickName");
          w.String(u.nick.c_str());
          w.Key("userNumberId");
          w.String(u.taobao_user_id.c_str());
          w.EndObject();
          w.Key("success");
          w.Bool(true);
        }
        w.EndObject();
        // e.g. callback "cb" gives cb({...}); as JavaScript.
        res.set_content(callback + "(" + buffer.GetString() + ");",
                        "text/javascript;charset=utf-8");
      });

  // ---- publisher site ----
  Route(server, host, "GET", Rx(p.affiliate_publisher) + "/common/getUnionPubContextInfo\\.json",
        [logged_in, member_fault, member_mode](const httplib::Request& req, httplib::Response& res,
                                               SandboxHost h) {
          if (member_fault(req, res, h)) return;
          // As in getLogInfo, kNotLoggedIn overrides a valid cookie.
          const int user = member_mode() == MemberPages::kNotLoggedIn ? -1 : logged_in(req);
          rapidjson::StringBuffer buffer;
          // The default writer keeps the nick's UTF-8 bytes as they are, unlike the escaped text
          // of getLogInfo.
          rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
          w.StartObject();
          w.Key("data");
          w.StartObject();
          // Logged out gives data {"noLogin":true}; info.ok and the outer ok are true either way.
          if (user < 0) {
            w.Key("noLogin");
            w.Bool(true);
          } else {
            const PlatformUser& u = PlatformUsers()[user];
            if (member_mode() != MemberPages::kNoMemberId) {
              w.Key("memberid");
              w.Int64(u.member_id);
            }
            w.Key("mmNick");
            w.String(u.nick.c_str());
            w.Key("avatar");
            w.String("");
          }
          w.EndObject();
          w.Key("info");
          w.StartObject();
          w.Key("ok");
          w.Bool(true);
          w.Key("message");
          w.Null();
          w.EndObject();
          w.Key("ok");
          w.Bool(true);
          w.EndObject();
          SetJson(res, buffer.GetString());
        });
  // Static page with no login or fault check.
  Route(server, host, "GET", Rx(p.affiliate_publisher) + "/manage/overview/index\\.htm",
        [](const httplib::Request&, httplib::Response& res, SandboxHost) {
          SetHtml(res, Page("淘宝联盟 - 数据概览", "<p>推广效果概览（沙盒）</p>"));
        });
  // Target of member_fault's deny redirect; the limit page below is the target of its limit
  // redirect.
  Route(server, host, "GET", Rx(p.affiliate_security) + "/deny\\.html",
        [](const httplib::Request&, httplib::Response& res, SandboxHost) {
          SetHtml(res, Page("访问被拒绝", "<h2>抱歉，您的访问被拒绝</h2><p>检测到访问异常。</p>"));
        });
  Route(server, host, "GET", Rx(p.affiliate_media) + "/user/limit_status\\.htm",
        [](const httplib::Request&, httplib::Response& res, SandboxHost) {
          SetHtml(res, Page("访问受限", "<h2>您的账号访问受限</h2><p>请稍后再试。</p>"));
        });

  // ---- OAuth authorize page ----
  Route(server, host, "GET", Rx(p.oauth_authorize) + "/authorize",
        [this, logged_in, login_url](const httplib::Request& req, httplib::Response& res,
                                     SandboxHost h) {
          const FormFields query = QueryFields(req);
          const std::string client_id = FormValue(query, "client_id").value_or("");
          const std::string redirect_uri = FormValue(query, "redirect_uri").value_or("");
          // FormValue yields an optional, so a missing response_type compares unequal to "code";
          // any bad parameter answers 400 before the login check.
          if (FormValue(query, "response_type") != "code" || client_id != options.oauth_client_id ||
              redirect_uri.empty()) {
            SetHtml(res,
                    Page("授权错误",
                         "<h2>参数错误</h2><p>response_type、client_id或"
                         "redirect_uri无效</p>"),
                    400);
            return;
          }
          const int user = logged_in(req);
          if (user < 0) {
            // Once logged in, the browser returns to this very authorize URL, query included.
            res.set_redirect(login_url(req, h, Origin(req, h) + req.target));
            return;
          }
          bool approved;
          {
            std::lock_guard lock(mutex);
            // oauth_approved holds the platform users who approved once; nothing here removes
            // them, so their later visits skip the form.
            approved = oauth_approved.count(user) > 0;
          }
          if (approved) {  // asked once already: straight back with a code
            res.set_redirect(ApprovedRedirect(user, redirect_uri));
            return;
          }
          // The form has no action, so it posts to this URL with its query string and also carries
          // redirect_uri as a hidden field.
          SetHtml(res,
                  Page("授权登录",
                       fmt::format("<p>Karvo订单同步助手 将获得以下权限：获取您的淘宝联盟订单</p>"
                                   "<form method=\"post\"><input type=\"hidden\" "
                                   "name=\"redirect_uri\" value=\"{}\">"
                                   "<button id=\"sub\" type=\"submit\">授权</button>"
                                   "</form>",
                                   HtmlEscape(redirect_uri))));
        });
  Route(server, host, "POST", Rx(p.oauth_authorize) + "/authorize",
        [this, logged_in](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          const int user = logged_in(req);
          // The body's redirect_uri wins and the query's is the fallback; unlike the login POST,
          // '+' is not turned into blanks here.
          std::string redirect = FormValue(ParseForm(req.body), "redirect_uri").value_or("");
          if (redirect.empty()) redirect = FormValue(QueryFields(req), "redirect_uri").value_or("");
          // A missing login or redirect address answers 400 without recording approval.
          if (user < 0 || redirect.empty()) {
            SetHtml(res, Page("授权错误", "<h2>请先登录淘宝账号</h2>"), 400);
            return;
          }
          {
            std::lock_guard lock(mutex);
            // Recorded before the redirect, so the next GET of the authorize page goes straight
            // back with a code.
            oauth_approved.insert(user);
          }
          res.set_redirect(ApprovedRedirect(user, redirect));
        });
}

}  // namespace velmora
