/*
 * Talks to the OAuth service's tb-session paths by posting signed form bodies. PostSessionRequest
 * handles the connection and checks the reply's shape, then leaves the parsed reply to its caller.
 * QuerySession reads the session members from that reply and writes them into App().
 * RefreshSession picks the by-mobile or by-user query and compares the key held before and after
 * it to decide the session state.
 */
#include "net/session_client.h"

#include <cstdio>
#include <mutex>

#include "app/app_context.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "common/sign.h"
#include "common/text.h"
#include "net/service_http.h"
#include "platform/env.h"

namespace velmora {
namespace {

// Keeps the parsed document alive so the caller can read its members after PostSessionRequest
// returns true; result is filled only on the failure paths.
struct Reply {
  ApiResult result;
  rapidjson::Document json;
};

// Posts one tb-session request and sorts the reply into codes 1 to 3; code 0
// ("status" 200) is left for the caller, which knows what success needs.
bool PostSessionRequest(const std::string& path, const std::string& body, Reply& reply) {
  HttpClient client = ServiceHttpClient();
  HttpResponse response;
  if (!client.Post(response, App().services.oauth_service + path, body)) {
    reply.result = {kSessionUnreachable, "无法连接API服务器", ""};
    return false;
  }
  DebugOutput(LogExcerpt(response.body));
  // A parse failure is not handled here; the next check catches it, so a true return guarantees an
  // object with an integer "status".
  ParseJson(reply.json, response.body);
  if (reply.json.HasParseError() || !reply.json.IsObject() || !reply.json.HasMember("status") ||
      !reply.json["status"].IsInt()) {
    reply.result = {kSessionMalformedReply, "解析数据错误", ""};
    return false;
  }
  return true;
}

std::string ServerMessage(const rapidjson::Document& json) {
  auto msg = json.FindMember("msg");
  // Empty when "msg" is absent or not a string, so the failure text then ends with the comma.
  return msg != json.MemberEnd() && msg->value.IsString() ? JsonText(json, "msg", "")
                                                          : std::string();
}

ApiResult QuerySession(const std::string& body) {
  Reply reply;
  if (!PostSessionRequest("/tb-session/query", body, reply)) return reply.result;
  const rapidjson::Document& json = reply.json;
  auto key = json.FindMember("session_key");
  // A 200 without a string session_key is still a refusal, and App() is left untouched.
  if (json["status"].GetInt() != 200 || key == json.MemberEnd() || !key->value.IsString()) {
    return {kSessionRefused, "获取授权失败，" + ServerMessage(json), ""};
  }
  // The other members fall back to "" or 0 when absent, so only session_key is required.
  App().EditSession([&json](SessionSnapshot& session) {
    session.session_key = JsonText(json, "session_key", "");
    session.taobao_user_id = JsonText(json, "taobao_user_id", "");
    session.taobao_user_nick = JsonText(json, "taobao_user_nick", "");
    session.session_expire_time = JsonText(json, "session_expire_time", "");
    session.alimama_member_id = JsonInt64(json, "alimama_member_id", 0);
  });
  return {kSessionOk, "获取授权成功", ""};
}

}  // namespace

ApiResult QuerySessionByUser() {
  int64_t user_id = App().user_id;
  return QuerySession(
      FormatText("appkey=%s&user_id=%lld&sign=%s", "velmora", user_id, SessionQuerySign(user_id)));
}

ApiResult QuerySessionByMobile() {
  const std::string mobile = App().Session().share_mobile;
  return QuerySession(FormatText("appkey=%s&mobile=%s&sign=%s", "velmora", mobile,
                                 SessionQueryByMobileSign(mobile)));
}

ApiResult UpdateSession(int64_t alimama_member_id, const std::string& session_key,
                        const std::string& taobao_user_id, const std::string& taobao_user_nick,
                        const std::string& session_expire_time) {
  int64_t user_id = App().user_id;
  // SessionUpdateSign takes only user_id and session_key, so the other fields are not covered by
  // the sign.
  std::string body = FormatText(
      "appkey=%s&user_id=%lld&session_key=%s&taobao_user_id=%s&taobao_user_nick=%s"
      "&session_expire_time=%s&alimama_member_id=%lld&sign=%s",
      "velmora", user_id, session_key, UrlEncode(taobao_user_id), UrlEncode(taobao_user_nick),
      session_expire_time, alimama_member_id, SessionUpdateSign(user_id, session_key));
  Reply reply;
  if (!PostSessionRequest("/tb-session/update", body, reply)) return reply.result;
  if (reply.json["status"].GetInt() != 200) {
    return {kSessionRefused, "上传授权失败，" + ServerMessage(reply.json), ""};
  }
  return {kSessionOk, "传授权成功", ""};
}

void RefreshSession() {
  AppContext& app = App();
  // Noted before the query, so a failed pass still counts as a check.
  app.session_check_tick = app.env->TickCount();
  // Copied before querying because a successful query overwrites session_key in App(). For
  // example, if "k1" is held and the service returns "k1" again, the else branch runs.
  const SessionSnapshot previous = app.Session();
  const bool by_mobile = !previous.share_mobile.empty();
  ApiResult result = by_mobile ? QuerySessionByMobile() : QuerySessionByUser();
  SessionSnapshot session = app.Session();
  if (result.code == kSessionOk && !session.session_key.empty() &&
      session.session_key != previous.session_key) {
    app.set_session_state(SessionState::kAuthorised);
    if (by_mobile) {
      // The outcome is not checked; the state set above stays as it is.
      UpdateSession(session.alimama_member_id, session.session_key, session.taobao_user_id,
                    session.taobao_user_nick, session.session_expire_time);
    }
  } else {
    // Only the unknown state is changed, so an authorisation from an earlier pass survives an
    // unchanged key or a failed query.
    app.EditSession([](SessionSnapshot& current) {
      if (current.state == SessionState::kUnknown) current.state = SessionState::kNotAuthorised;
    });
  }
}

}  // namespace velmora
