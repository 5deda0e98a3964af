// The Karvo services: account login, the affiliate session and OAuth
// service, and the order API with its prepared result downloads.
#include <algorithm>

#include <fmt/format.h>

#include "common/sign.h"
#include "sandbox/random.h"
#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// Every Karvo route compares the form's appkey to this. A missing appkey is an empty optional,
// which never equals it.
constexpr const char* kAppKey = "velmora";
// get-sc-orders accepts this single token for every account.
constexpr const char* kAccountToken = "kvd417";
// A start_time older than the clock's now minus this span is rejected.
constexpr int64_t kOrderHistorySeconds = 91 * 86400;

// Writes the session fields into a status-200 reply. The member id goes out as a JSON number,
// while the other fields are strings.
std::string SessionJson(const AffiliateSession& s) {
  const std::string msg = "获取授权成功";
  StatusReply reply(200, &msg);
  JsonWriter& w = reply.w;
  WriteString(w, "session_key", s.session_key);
  WriteString(w, "taobao_user_id", s.taobao_user_id);
  WriteString(w, "taobao_user_nick", s.taobao_user_nick);
  WriteString(w, "session_expire_time", s.session_expire_time);
  w.Key("alimama_member_id");
  w.Int64(s.alimama_member_id);
  return reply.Text();
}

// Browser-facing answer: an HTML page whose escaped title serves as both the title and the
// heading, with the escaped text below it.
void SetPage(httplib::Response& res, int status, const std::string& title,
             const std::string& text) {
  res.status = status;
  res.set_content(fmt::format("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{0}"
                              "</title></head><body><h2>{0}</h2><p>{1}</p></body></html>\n",
                              HtmlEscape(title), HtmlEscape(text)),
                  "text/html;charset=utf-8");
}

// A nonzero error_code makes RenderResult write an error_response instead of orders.
PreparedResult ErrorResult(int code, std::string msg, std::string sub_code, std::string sub_msg) {
  PreparedResult r;
  r.error_code = code;
  r.error_msg = std::move(msg);
  r.error_sub_code = std::move(sub_code);
  r.error_sub_msg = std::move(sub_msg);
  return r;
}

// Maps an order fault to the error the order API returns. kRemoteError and kNone both end at the
// remote-service error 15.
PreparedResult ResultForFault(OrderError error) {
  switch (error) {
    case OrderError::kInvalidSession:
      return ErrorResult(27, "Invalid session", "invalid-sessionkey", "SessionKey非法");
    case OrderError::kFlowOverload:
      return ErrorResult(7, "App Call Limited", "isv.flow-overload", "访问频率过高，请稍后再试");
    case OrderError::kAccessLimited:
      return ErrorResult(7, "App Call Limited", "accesscontrol.limited-by-api-access-count",
                         "This ban will last for 1 more seconds");
    case OrderError::kRemoteError:
    case OrderError::kNone:
      break;
  }
  return ErrorResult(15, "Remote service error", "isp.remote-service-error", "连接远程服务错误");
}

// Always two decimals; for example, 12.5 becomes "12.50".
std::string Money(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

// Routes sit under the paths in options.paths. Orders take two steps: a POST to get-sc-orders
// checks the request, stores a PreparedResult and replies with its URL, and a GET on that URL
// renders it.
void Sandbox::Impl::AddKarvoRoutes(httplib::Server& server, SandboxHost host) {
  const SandboxPaths& p = options.paths;

  // ---- account login ----
  Route(server, host, "POST", Rx(p.account_api) + "/auth/login",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          const FormFields form = ParseForm(req.body);
          // The error code travels only in the JSON body. Unlike the control routes, no HTTP
          // status is passed to SetJson.
          if (FormValue(form, "appkey") != kAppKey) {
            SetJson(res, StatusJson(400, "appkey错误"));
            return;
          }
          const auto mobile = FormValue(form, "mobile");
          const auto password = FormValue(form, "pwd");
          // An empty mobile is rejected, but the password is only compared with the account's and
          // never checked for emptiness.
          if (!mobile || !password || mobile->empty()) {
            SetJson(res, StatusJson(400, "请输入账号和密码"));
            return;
          }
          const auto account = accounts.FindByMobile(*mobile);
          // An unknown mobile and a wrong password get the same 401 text, so neither reveals which
          // one failed.
          if (!account || account->password != *password) {
            SetJson(res, StatusJson(401, "账号或密码错误"));
            return;
          }
          const std::string msg = "登录成功";
          StatusReply reply(200, &msg);
          JsonWriter& w = reply.w;
          w.Key("user_id");
          w.Int64(account->user_id);
          WriteString(w, "nickname", account->nickname);
          w.Key("edition");
          w.Int(account->edition);
          w.Key("data_mode");
          w.Int(account->data_mode);
          // Sends the sandbox clock's time, not the machine's.
          WriteString(w, "now", BeijingTimeText(clock.Now()));
          SetJson(res, reply.Text());
        });

  // ---- session service ----
  Route(server, host, "POST", Rx(p.oauth_service) + "/tb-session/query",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          const FormFields form = ParseForm(req.body);
          if (FormValue(form, "appkey") != kAppKey) {
            SetJson(res, StatusJson(400, "appkey错误"));
            return;
          }
          const std::string sign = FormValue(form, "sign").value_or("");
          std::optional<DemoAccount> account;
          // If user_id is present it wins over mobile. The sign is checked before the account
          // lookup, so a bad sign on an unknown account gets 403, not 404.
          if (const auto user = FormValue(form, "user_id")) {
            int64_t user_id = 0;
            if (!ParseInt64(*user, &user_id)) {
              SetJson(res, StatusJson(400, "user_id格式错误"));
              return;
            }
            if (sign != SessionQuerySign(user_id)) {
              SetJson(res, StatusJson(403, "签名错误"));
              return;
            }
            account = accounts.FindById(user_id);
          } else if (const auto mobile = FormValue(form, "mobile")) {
            if (sign != SessionQueryByMobileSign(*mobile)) {
              SetJson(res, StatusJson(403, "签名错误"));
              return;
            }
            account = accounts.FindByMobile(*mobile);
          } else {
            SetJson(res, StatusJson(400, "缺少user_id或mobile"));
            return;
          }
          if (!account) {
            SetJson(res, StatusJson(404, "账号不存在"));
            return;
          }
          const auto session = accounts.SessionOfUser(account->user_id);
          // An account that exists but holds no session gets a 404 with different text from an
          // unknown account.
          if (!session) {
            SetJson(res, StatusJson(404, "该账号尚未授权淘宝联盟"));
            return;
          }
          SetJson(res, SessionJson(*session));
        });

  Route(server, host, "POST", Rx(p.oauth_service) + "/tb-session/update",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          const FormFields form = ParseForm(req.body);
          if (FormValue(form, "appkey") != kAppKey) {
            SetJson(res, StatusJson(400, "appkey错误"));
            return;
          }
          // All seven keys must be present before anything is parsed. The checks then run in this
          // order: number format, sign, account existence, non-empty session_key.
          for (const char* key : {"user_id", "session_key", "taobao_user_id", "taobao_user_nick",
                                  "session_expire_time", "alimama_member_id", "sign"}) {
            if (!FormValue(form, key)) {
              SetJson(res, StatusJson(400, fmt::format("缺少参数{}", key)));
              return;
            }
          }
          int64_t user_id = 0;
          AffiliateSession session;
          if (!ParseInt64(*FormValue(form, "user_id"), &user_id) ||
              !ParseInt64(*FormValue(form, "alimama_member_id"), &session.alimama_member_id)) {
            SetJson(res, StatusJson(400, "user_id或alimama_member_id格式错误"));
            return;
          }
          session.session_key = *FormValue(form, "session_key");
          // The sign covers only user_id and session_key; the Taobao fields and member id are not
          // covered by it.
          if (*FormValue(form, "sign") != SessionUpdateSign(user_id, session.session_key)) {
            SetJson(res, StatusJson(403, "签名错误"));
            return;
          }
          if (!accounts.FindById(user_id)) {
            SetJson(res, StatusJson(404, "账号不存在"));
            return;
          }
          if (session.session_key.empty()) {
            SetJson(res, StatusJson(400, "session_key不能为空"));
            return;
          }
          session.taobao_user_id = *FormValue(form, "taobao_user_id");
          session.taobao_user_nick = *FormValue(form, "taobao_user_nick");
          session.session_expire_time = *FormValue(form, "session_expire_time");
          accounts.StoreSession(user_id, session);
          SetJson(res, StatusJson(200, "授权已保存"));
        });

  // ---- OAuth redirect target and final page ----
  Route(server, host, "GET",
        Rx(p.oauth_service) + "/tb-session/create/(-?[0-9]+)/(-?[0-9]+)/(-?[0-9]+)/([^/]*)",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost h) {
          // The path is /create/USER/MEMBER/T/SIGN. The first three groups allow a leading minus,
          // and the sign group may be empty.
          int64_t user_id = 0, member_id = 0, t = 0;
          if (!ParseInt64(req.matches[1].str(), &user_id) ||
              !ParseInt64(req.matches[2].str(), &member_id) ||
              !ParseInt64(req.matches[3].str(), &t)) {
            SetPage(res, 400, "授权失败", "授权参数格式错误");
            return;
          }
          // The link sign covers user_id and t; the member id in the path is not part of it.
          if (req.matches[4].str() != AuthorizeLinkSign(user_id, t)) {
            SetPage(res, 403, "授权失败", "签名验证失败，请重新打开授权页面");
            return;
          }
          if (!accounts.FindById(user_id)) {
            SetPage(res, 404, "授权失败", "Karvo账号不存在");
            return;
          }
          const std::string code = FormValue(QueryFields(req), "code").value_or("");
          int platform_user = -1;
          {
            // Finding and erasing the code under one lock means two requests carrying the same
            // code cannot both succeed.
            std::lock_guard lock(mutex);
            const auto it = oauth_codes.find(code);
            if (it != oauth_codes.end()) {
              platform_user = it->second;
              oauth_codes.erase(it);  // a code is good for one session only
            }
          }
          if (platform_user < 0) {
            SetPage(res, 400, "授权失败", "授权码无效或已使用，请重新授权");
            return;
          }
          const PlatformUser& user = PlatformUsers()[platform_user];
          // A member id of 0 in the path falls back to the platform user's own member_id:
          // /create/5/0/... uses user.member_id, while /create/5/77/... uses 77.
          accounts.CreateSession(user_id, member_id != 0 ? member_id : user.member_id, user,
                                 clock.Now());
          // Redirects to the success page on the same origin that received this request.
          res.set_redirect(Origin(req, h) + options.paths.oauth_service + "/tb-session/success");
        });

  Route(server, host, "GET", Rx(p.oauth_service) + "/tb-session/success",
        [](const httplib::Request&, httplib::Response& res, SandboxHost) {
          SetPage(res, 200, "授权成功", "淘宝联盟授权成功，请关闭本窗口返回Karvo订单同步助手。");
        });

  // ---- web pages the program opens in a browser ----
  const std::pair<std::string, std::string> sites[] = {{p.partner_site, "Karvo合伙人"},
                                                       {p.maker_site, "Karvo帮助中心"},
                                                       {p.product_site, "Karvo订单同步助手"},
                                                       {p.web_search, "搜索"}};
  for (const auto& [base, title] : sites) {
    if (base.empty()) continue;  // would shadow every other path
    // Each site answers every path under its base with a sandbox page showing the request target.
    Route(server, host, "GET", Rx(base) + "(/.*)?",
          [title](const httplib::Request& req, httplib::Response& res, SandboxHost) {
            SetPage(res, 200, title + "（沙盒）", "velmora-sandbox: " + req.target);
          });
  }

  // ---- order API ----
  Route(
      server, host, "POST", Rx(p.order_api) + "/get-sc-orders",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost h) {
        // Every outcome, error or success, is stored as a PreparedResult. The reply is only the
        // plain-text URL under /results/ where the client fetches it.
        const FormFields form = ParseForm(req.body);
        const int64_t now = clock.Now();
        // asked_at is the clock read once at the start, so rendering later still works as of the
        // time the request was made.
        auto answer = [&](PreparedResult result) {
          result.asked_at = now;
          res.set_content(
              Origin(req, h) + options.paths.order_api + "/results/" + PrepareResult(result),
              "text/plain");
        };
        // Validation runs in this order: appkey, required keys, account and token, sign, session,
        // start_time, page_no, query type, count type. Fault counts and error rolls are spent only
        // by requests that pass every check.
        if (FormValue(form, "appkey") != kAppKey) {
          answer(ErrorResult(29, "Invalid app Key", "isv.appkey-not-exists", "appkey不存在"));
          return;
        }
        // Reports the first missing key in this list, so a request missing both token and sign
        // reports token.
        for (const char* key : {"user_id", "token", "sign", "session_key", "start_time", "page_no",
                                "order_query_type", "order_count_type"}) {
          if (!FormValue(form, key)) {
            answer(ErrorResult(40, fmt::format("Missing required arguments:{}", key),
                               fmt::format("isv.missing-parameter:{}", key), "缺少必选参数"));
            return;
          }
        }
        int64_t user_id = 0;
        // A user_id that does not parse, an unknown account and a wrong token all give the same
        // error 53.
        if (!ParseInt64(*FormValue(form, "user_id"), &user_id) || !accounts.FindById(user_id) ||
            FormValue(form, "token") != kAccountToken) {
          answer(ErrorResult(53, "Invalid token", "isv.invalid-token", "Karvo账号或token无效"));
          return;
        }
        const std::string session_key = *FormValue(form, "session_key");
        const std::string start_text = *FormValue(form, "start_time");
        // The sign covers session_key and start_time exactly as the request sent them.
        if (FormValue(form, "sign") != OrderFetchSign(session_key, start_text)) {
          answer(ErrorResult(25, "Invalid signature", "isv.invalid-signature", "签名错误"));
          return;
        }
        const auto member = accounts.MemberOfKey(session_key);
        // An unknown session key gives the same invalid-session error that the invalid-session
        // fault produces.
        if (!member) {
          answer(ResultForFault(OrderError::kInvalidSession));
          return;
        }
        PreparedResult result;
        result.member_id = *member;
        if (!ParseBeijingTime(start_text, &result.start_time)) {
          answer(ErrorResult(41, "Invalid arguments:start_time", "isv.invalid-parameter:start_time",
                             "start_time格式错误"));
          return;
        }
        // For example, a start 92 days before now is rejected, while one 90 days before passes.
        if (result.start_time < now - kOrderHistorySeconds) {
          answer(ErrorResult(41, "Invalid arguments:start_time", "isv.invalid-parameter:start_time",
                             "只能查询最近90天内的订单"));
          return;
        }
        int64_t page_no = 0, count_type = 0;
        if (!ParseInt64(*FormValue(form, "page_no"), &page_no) || page_no < 1 || page_no > 100000) {
          answer(ErrorResult(41, "Invalid arguments:page_no", "isv.invalid-parameter:page_no",
                             "page_no无效"));
          return;
        }
        const std::string query_type = *FormValue(form, "order_query_type");
        if (query_type != "create_time" && query_type != "settle_time") {
          answer(ErrorResult(41, "Invalid arguments:order_query_type",
                             "isv.invalid-parameter:order_query_type", "order_query_type无效"));
          return;
        }
        if (!ParseInt64(*FormValue(form, "order_count_type"), &count_type) ||
            (count_type != 1 && count_type != 2)) {
          answer(ErrorResult(41, "Invalid arguments:order_count_type",
                             "isv.invalid-parameter:order_count_type", "order_count_type无效"));
          return;
        }
        // The order fault is checked before the random error, so a set fault wins and RollError is
        // not called at all.
        if (const OrderError error = TakeOrderError(); error != OrderError::kNone) {
          answer(ResultForFault(error));
          return;
        }
        if (RollError()) {
          answer(ResultForFault(OrderError::kRemoteError));
          return;
        }
        // Anything other than settle_time here is create_time, since the query type was already
        // checked.
        result.field =
            query_type == "settle_time" ? OrderTimeField::kSettle : OrderTimeField::kCreate;
        result.count_type = static_cast<int>(count_type);
        result.page_no = static_cast<int>(page_no);
        answer(result);
      });

  Route(server, host, "GET", Rx(p.order_api) + "/results/([0-9a-f]+)",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          PreparedResult result;
          // An unknown or expired id gets a plain-text 404, not JSON.
          if (!FindResult(req.matches[1].str(), &result)) {
            res.status = 404;
            res.set_content("result not found or expired\n", "text/plain");
            return;
          }
          SetJson(res, RenderResult(result));
        });
}

// Turns a stored result into the response body: an error_response for an error result, otherwise
// one page of generated orders plus total_results.
std::string Sandbox::Impl::RenderResult(const PreparedResult& result) const {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  // The request_id comes from the seed, asked_at and page_no, so the same time and page give the
  // same id. The mask keeps 44 bits, at most 11 hex digits.
  const std::string request_id = fmt::format(
      "{:x}",
      SandboxRandom(MixSeed(options.seed, static_cast<uint64_t>(result.asked_at) ^ result.page_no))
              .Next() &
          0xfffffffffffull);
  w.StartObject();
  if (result.error_code != 0) {
    w.Key("error_response");
    w.StartObject();
    w.Key("code");
    w.Int(result.error_code);
    WriteString(w, "msg", result.error_msg);
    WriteString(w, "sub_code", result.error_sub_code);
    WriteString(w, "sub_msg", result.error_sub_msg);
    WriteString(w, "request_id", request_id);
    w.EndObject();
    w.EndObject();
    return buffer.GetString();
  }
  // Generates every matching line as of asked_at; the page is then sliced out of them.
  const std::vector<GeneratedLine> lines = generator.Query(
      result.member_id, result.start_time, result.field, result.count_type, result.asked_at);
  constexpr size_t kPageSize = 100;
  const size_t first = std::min(lines.size(), static_cast<size_t>(result.page_no - 1) * kPageSize);
  const size_t last = std::min(lines.size(), first + kPageSize);
  w.Key("tbk_sc_order_get_response");
  w.StartObject();
  w.Key("results");
  w.StartObject();
  // An empty page leaves out the n_tbk_order key entirely rather than writing an empty array.
  if (first < last) {
    w.Key("n_tbk_order");
    w.StartArray();
    for (size_t i = first; i < last; ++i) {
      const GeneratedLine& line = lines[i];
      const CatalogueItem& item = generator.Catalogue()[line.item];
      const AdZone& zone = generator.Zones()[line.zone];
      // Status is computed at asked_at, so a line that settles after the request still shows its
      // earlier status.
      const int status = OrderGenerator::StatusAt(line, result.asked_at);
      // Third-party (count type 2) orders pay a service fee out of the share.
      double share = line.pay_fee * item.income_rate * item.commission_rate;
      // For example, pay_fee 100 with income_rate 0.2 and commission_rate 0.9 gives 18.00, and
      // count type 2 lowers that to 16.20.
      if (line.count_type == 2) share *= 0.9;
      w.StartObject();
      w.Key("trade_parent_id");
      w.Int64(line.order_no);
      w.Key("trade_id");
      w.Int64(line.trade_id);
      w.Key("num_iid");
      w.Int64(item.item_id);
      WriteString(w, "item_title", item.title);
      w.Key("item_num");
      w.Int(line.volume);
      w.Key("tk_status");
      w.Int(status);
      WriteString(w, "create_time", BeijingTimeText(line.create_time));
      // earning_time is written only for lines whose status is settled.
      if (status == kOrderStatusSettled) {
        WriteString(w, "earning_time", BeijingTimeText(line.settle_time));
      }
      WriteString(w, "alipay_total_price", Money(line.pay_fee));
      WriteString(w, "income_rate", fmt::format("{:.4f}", item.income_rate));
      WriteString(w, "commission_rate", fmt::format("{:.4f}", item.commission_rate));
      WriteString(w, "pub_share_pre_fee", Money(share));
      WriteString(w, "seller_shop_title", item.shop_name);
      w.Key("site_id");
      w.Int64(zone.site_id);
      WriteString(w, "site_name", zone.site_name);
      w.Key("adzone_id");
      w.Int64(zone.adzone_id);
      WriteString(w, "adzone_name", zone.adzone_name);
      // The label depends only on the catalogue index: indexes 0, 3, 6 and so on are 天猫, all
      // others 淘宝.
      WriteString(w, "order_type", line.item % 3 == 0 ? "天猫" : "淘宝");
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  w.Key("total_results");
  // Counts every generated line, not only those on this page.
  w.Int64(static_cast<int64_t>(lines.size()));
  WriteString(w, "request_id", request_id);
  w.EndObject();
  w.EndObject();
  return buffer.GetString();
}

}  // namespace velmora
