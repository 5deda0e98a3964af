/*
 * Logs a user in against the account service: the mobile number and the percent-encoded password
 * are posted, the JSON reply's integer "status" picks the outcome, and only a 200 fills App() with
 * the account fields and saves the settings. A server time in the reply can then reset the local
 * clock once the user agrees. LoginAttempts runs these attempts on Env threads one at a time; a
 * mutex guards the thread handle, while an atomic flag is cleared by the worker itself without the
 * lock.
 */
#include "net/account_client.h"

#include <cstdio>
#include <optional>

#include "app/app_context.h"
#include "app/settings.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "net/service_http.h"
#include "platform/env.h"

namespace velmora {
namespace {

constexpr char kNetworkError[] = "网络错误，无法连接Karvo服务器，请稍候再试！";
// The account service's own token for order requests; the login reply has none.
constexpr char kAccountToken[] = "kvd417";
// The clock is only ever set to a server time inside these years, so a broken
// server reply cannot throw the computer clock decades off.
constexpr int kFirstClockYear = 2018;
constexpr int kLastClockYear = 2035;

// Nothing is asked unless the clocks differ by more than 60 seconds; the minutes shown are
// truncated, so a local clock 150 s ahead reads as 2 minutes, with the first word because the
// difference is positive.
void OfferClockCorrection(Prompter& prompter, Env& env, const std::string& server_now) {
  int64_t server_seconds = ParseTime(server_now);
  if (server_seconds <= 0) return;  // no usable server time: nothing to compare or set
  // Local time goes through the same text form and ParseTime as the server's, so both sides are
  // converted alike.
  int64_t difference = ParseTime(NowText(env, 0)) - server_seconds;
  int64_t magnitude = difference < 0 ? -difference : difference;
  if (magnitude <= 60) return;
  std::string question = FormatText(
      "当前北京时间 %s\r\n\r\n你的电脑右下角时间不正确，%s了%d分钟，\r\n会影响订单数据的读取。"
      "\r\n\r\n是否需要自动修正时间？",
      server_now, difference > 0 ? "快" : "慢", static_cast<int>(magnitude / 60));
  if (!prompter.Question("电脑时间修正", question)) return;
  // The year bound is checked only after the user agrees, so a server time outside the allowed
  // years still prompts but never sets the clock.
  std::optional<LocalTime> server_time = LocalTimeFromTimeValue(server_seconds);
  if (!server_time) return;
  if (server_time->year < kFirstClockYear || server_time->year > kLastClockYear) return;
  // The server's time text carries no milliseconds, so they are zeroed.
  server_time->millisecond = 0;
  env.SetLocalClock(*server_time);
}

}  // namespace

bool RunLoginAttempt(LoginView& view, Prompter& prompter, const LoginInput& input) {
  AppContext& app = App();
  view.SetLoginEnabled(false);
  view.SetTips("正在登陆...");

  std::string url =
      FormatText("%s/auth/login?v=%s&f=velmora", app.services.account_api, AppContext::version);
  DebugOutput(url);
  std::string body =
      FormatText("appkey=%s&mobile=%s&pwd=%s", "velmora", input.mobile, UrlEncode(input.password));

  HttpClient client = ServiceHttpClient();
  HttpResponse response;
  // A failed transfer re-enables the button for a retry and leaves App() untouched.
  if (!client.Post(response, url, body)) {
    DebugOutput("login:" + AnsiToWide(response.text));
    view.SetLoginEnabled(true);
    view.SetTips(kNetworkError);
    prompter.Warning("连接Karvo服务器失败", std::string(kNetworkError) + "\r\n\r\n错误码：" +
                                                AnsiToWide(response.error) +
                                                "\r\n\r\n解决方法：尝试重启路由器和猫");
    return false;
  }
  view.SetLoginEnabled(true);

  rapidjson::Document reply;
  // Its return value is not used; HasParseError on the next line catches a broken reply.
  ParseJson(reply, response.body);
  if (reply.HasParseError() || !reply.IsObject() || !reply.HasMember("status") ||
      !reply["status"].IsInt()) {
    view.SetTips("网络错误，登录返回Json数据异常，请稍候再试！");
    DebugOutput(LogExcerpt(response.body));
    return false;
  }
  int status = reply["status"].GetInt();
  if (status == 401) {
    view.SetTips("输入的Karvo账号或者密码错误！忘了请去官网找回吧！");
    return false;
  }
  if (status != 200) {
    auto msg = reply.FindMember("msg");
    if (msg != reply.MemberEnd() && msg->value.IsString()) {
      view.SetTips(FormatText("登录失败，%s", AnsiToWide(JsonTextAnsi(reply, "msg", ""))));
    } else {
      view.SetTips(FormatText("登录失败，未知错误码：%d", status));
    }
    return false;
  }

  // A missing or wrongly typed field falls back: user_id 0, nickname empty, edition 0, data_mode
  // 1.
  auto user_id = reply.FindMember("user_id");
  app.user_id =
      user_id != reply.MemberEnd() && user_id->value.IsInt64() ? user_id->value.GetInt64() : 0;
  auto nickname = reply.FindMember("nickname");
  app.nickname = nickname != reply.MemberEnd() && nickname->value.IsString()
                     ? JsonText(reply, "nickname", "")
                     : std::string();
  app.mobile = input.mobile;
  app.token = kAccountToken;
  auto edition = reply.FindMember("edition");
  app.edition =
      edition != reply.MemberEnd() && edition->value.IsInt() ? edition->value.GetInt() : 0;
  auto data_mode = reply.FindMember("data_mode");
  app.data_mode =
      data_mode != reply.MemberEnd() && data_mode->value.IsInt() ? data_mode->value.GetInt() : 1;
  view.SetTips("登录成功！");

  if (input.remember) {
    app.settings.username = input.mobile;
    app.settings.password = input.password;
  } else {
    app.settings.password.clear();
  }
  app.settings.SaveAccount();

  OfferClockCorrection(prompter, *app.env, JsonText(reply, "now", ""));
  view.Close(1);
  return true;
}

LoginAttempts::LoginAttempts(Env& env) : env_(env) {}

LoginAttempts::~LoginAttempts() { Wait(); }

bool LoginAttempts::Start(LoginView& view, Prompter& prompter, LoginInput input) {
  // running_ is atomic because the worker clears it without taking this lock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return false;
  // Assigning to a joinable std::thread would terminate the program, so the finished worker is
  // joined first.
  if (thread_.joinable()) env_.JoinThread(thread_);  // the previous attempt has ended
  running_ = true;
  thread_ = env_.StartThread([this, &view, &prompter, input = std::move(input)] {
    RunLoginAttempt(view, prompter, input);
    running_ = false;
  });
  return true;
}

void LoginAttempts::Wait() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the thread out under the lock and joining outside it keeps the lock free while
    // waiting.
    finished = std::move(thread_);
  }
  if (finished.joinable()) env_.JoinThread(finished);
}

}  // namespace velmora
