#include "net/member_probes.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include <rapidjson/document.h>

#include "app/app_context.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "common/text.h"
#include "net/service_http.h"

namespace velmora {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The length of a plain number followed by ',' at the start of `text`; 0 when
// there is none.
size_t NumberBeforeComma(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end > 0 && end < text.size() && text[end] == ',' ? end : 0;
}

// The length of a non-empty text followed by '"' at the start of `text`; 0
// when there is none.
size_t TextBeforeQuote(std::string_view text) {
  const size_t end = text.find('"');
  return end == std::string_view::npos ? 0 : end;
}

// The field after the first `key` in `page` that `field_length` accepts
// (a non-zero length). A plain scan rather than a regular expression: the
// library's matcher recurses once per character of a match, and a long field
// on a page from outside would overflow the stack.
std::optional<std::string> FieldAfter(std::string_view page, std::string_view key,
                                      size_t (*field_length)(std::string_view)) {
  for (size_t at = page.find(key); at != std::string_view::npos; at = page.find(key, at + 1)) {
    const std::string_view field = page.substr(at + key.size());
    if (const size_t length = field_length(field); length > 0) {
      return std::string(field.substr(0, length));
    }
  }
  return std::nullopt;
}

// GETs a page of the affiliate platform the way the embedded browser would:
// with the site's cookies and its home page as referrer.
bool GetAffiliatePage(const std::string& url, HttpResponse& response) {
  AppContext& app = App();
  const std::string cookie = app.Session().alimama_cookie;
  // The referrer is the home page as the browser names it.
  const std::string home = BrowserAddress(app.services.affiliate_main + "/index.htm");
  HttpClient client = ServiceHttpClient();
  return client.Get(response, url, home, cookie);
}

// A JSON number, or a string of decimal digits; anything else is no id.
int64_t ReadMemberId(const rapidjson::Value& value) {
  if (value.IsInt64()) return value.GetInt64();
  if (!value.IsString()) return 0;
  const char* begin = value.GetString();
  const char* end = begin + value.GetStringLength();
  int64_t id = 0;
  auto [stop, error] = std::from_chars(begin, end, id);
  if (begin == end || error != std::errc() || stop != end || *begin == '-') return 0;
  return id;
}

// Resolves the page's "\uXXXX" escapes in a nickname. UnescapeUnicode reads
// ASCII, so it only sees the ASCII runs; characters the page sent as they are
// pass through unchanged instead of being split into bytes.
std::string UnescapeNickname(const std::string& nick) {
  std::string out;
  size_t i = 0;
  while (i < nick.size()) {
    size_t run_end = i;
    while (run_end < nick.size() && static_cast<unsigned char>(nick[run_end]) < 0x80) ++run_end;
    out += UnescapeUnicode(std::string_view(nick).substr(i, run_end - i));
    i = run_end;
    while (i < nick.size() && static_cast<unsigned char>(nick[i]) >= 0x80) out += nick[i++];
  }
  return MakeValidUtf8(out);
}

}  // namespace

MemberProbeResult ProbeUnionPubContext(int64_t& member_id, std::string& nickname) {
  HttpResponse response;
  if (!GetAffiliatePage(App().services.affiliate_publisher + "/common/getUnionPubContextInfo.json",
                        response)) {
    return MemberProbeResult::RequestFailed;
  }
  if (Contains(response.text, "\"noLogin\":true")) return MemberProbeResult::NotLoggedIn;
  rapidjson::Document json;
  ParseJson(json, response.body);
  if (json.HasParseError() || !json.IsObject()) return ClassifyAffiliatePage(response);
  auto data = json.FindMember("data");
  if (data == json.MemberEnd() || !data->value.IsObject()) return ClassifyAffiliatePage(response);
  auto id = data->value.FindMember("memberid");
  if (id == data->value.MemberEnd()) return MemberProbeResult::NoMemberId;
  member_id = ReadMemberId(id->value);
  auto nick = data->value.FindMember("mmNick");
  nickname = nick != data->value.MemberEnd() && nick->value.IsString()
                 ? MakeValidUtf8({nick->value.GetString(), nick->value.GetStringLength()})
                 : std::string();
  return MemberProbeResult::Ok;
}

MemberProbeResult ProbeLogInfo(int64_t& member_id, std::string& nickname) {
  HttpResponse response;
  if (!GetAffiliatePage(App().services.affiliate_main + "/getLogInfo.htm?callback=__jp0",
                        response)) {
    return MemberProbeResult::RequestFailed;
  }
  const std::string& page = response.text;
  if (Contains(page, "\"success\":false")) return MemberProbeResult::NotLoggedIn;
  if (!Contains(page, "\"memberID\":")) return MemberProbeResult::NoMemberId;
  if (std::optional<std::string> digits = FieldAfter(page, "\"memberID\":", NumberBeforeComma)) {
    int64_t id = 0;
    auto [stop, error] = std::from_chars(digits->data(), digits->data() + digits->size(), id);
    if (error == std::errc() && stop == digits->data() + digits->size()) member_id = id;
  }
  if (std::optional<std::string> nick = FieldAfter(page, "\"nickName\":\"", TextBeforeQuote)) {
    std::string text = AnsiToWide(*nick);
    ReplaceAll(text, "\\\\", "\\", 0);
    nickname = UnescapeNickname(text);
  }
  return MemberProbeResult::Ok;
}

MemberProbeResult ClassifyAffiliatePage(const HttpResponse& response) {
  const ServiceEndpoints& services = App().services;
  if (Contains(response.effective_url, services.affiliate_security + "/deny.html")) {
    return MemberProbeResult::Denied;
  }
  if (Contains(response.effective_url, services.affiliate_media + "/user/limit_status.htm")) {
    return MemberProbeResult::Limited;
  }
  if (Contains(response.text, WideToAnsi("我们就算忙到挂水也要让你进去"))) {
    return MemberProbeResult::Busy;
  }
  if (response.status >= 400 && response.status <= 499) return MemberProbeResult::NoMemberId;
  if (Contains(response.body, "taobaoLoginIfr")) return MemberProbeResult::NotLoggedIn;
  return MemberProbeResult::Unrecognised;
}

MemberProbeResult ReadMemberIdentity() {
  int64_t member_id = 0;
  std::string nickname;
  MemberProbeResult result = ProbeUnionPubContext(member_id, nickname);
  if (member_id == 0) {
    const MemberProbeResult first = result;
    result = ProbeLogInfo(member_id, nickname);
    // The JSONP probe cannot recognise the deny and limit pages: when the
    // platform sends every page there, it would only report "no member id"
    // and the window could never tell the user that access is blocked.
    const bool blocked = first == MemberProbeResult::Denied || first == MemberProbeResult::Limited;
    if (member_id == 0 && blocked) result = first;
  }
  if (member_id == 0) {
    DebugOutput("获取联盟账户信息失败\n");
    return result;
  }
  DebugOutput(FormatText("获取联盟账户信息成功，id:%lld\n", member_id));
  App().EditSession([&](SessionSnapshot& session) {
    session.alimama_member_id = member_id;
    session.alimama_member_nick = nickname;
  });
  return result;
}

}  // namespace velmora
