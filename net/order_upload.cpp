#include "net/order_upload.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

#include "app/app_context.h"
#include "app/log_sink.h"
#include "app/log_writer.h"
#include "common/json.h"
#include "common/sign.h"
#include "common/text.h"
#include "common/time_text.h"
#include "net/service_http.h"

namespace velmora {
namespace {

// Writes `text` as the inside of a JSON string: quote, backslash and the
// control characters escaped, everything else (UTF-8 included) as it stands.
constexpr auto kJsonSpecial = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  special['"'] = special['\\'] = true;
  return special;
}();

void AppendEscaped(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!kJsonSpecial[c]) continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from, std::string::npos);
}

void AppendTextMember(std::string& out, const char* key, const std::string& value) {
  out += '"';
  out += key;
  out += "\":\"";
  AppendEscaped(out, value);
  out += "\",";
}

void AppendIntMember(std::string& out, const char* key, int32_t value) {
  out += '"';
  out += key;
  out += "\":";
  fmt::format_to(std::back_inserter(out), "{},", value);
}

void AppendAmountMember(std::string& out, const char* key, float value) {
  out += '"';
  out += key;
  out += "\":";
  // "nan" or "inf" would make the whole batch invalid JSON, refused on every
  // sync with the good lines in it; such an amount carries nothing anyway.
  if (!std::isfinite(value)) value = 0.0f;
  // std::to_chars with a precision gives printf's "%.2f" text, as fmt's
  // "{:.2f}" does, at a fraction of the cost on every line of every batch.
  char text[64];  // the largest float has 39 digits before the point
  const auto written = std::to_chars(text, text + sizeof(text), static_cast<double>(value),
                                     std::chars_format::fixed, 2);
  out.append(text, written.ptr);
  out += ',';
}

// The title loses quotes, backslashes and line breaks rather than being escaped, as
// the partner system has always received it.
std::string CleanTitle(const std::string& title) {
  std::string clean;
  clean.reserve(title.size());
  for (char c : title) {
    if (c != '"' && c != '\\' && c != '\r' && c != '\n') clean += c;
  }
  return clean;
}

void AppendOrderJson(std::string& out, const OrderRecord& line) {
  out += '{';
  AppendTextMember(out, "create_time", line.create_time);
  AppendTextMember(out, "shop_name", line.shop_name);
  AppendTextMember(out, "cate_name", line.cate_name);
  AppendTextMember(out, "item_id", line.item_id);
  AppendTextMember(out, "title", CleanTitle(line.title));
  AppendTextMember(out, "pic_url", line.pic_url);
  AppendTextMember(out, "order_no", line.order_no);
  AppendTextMember(out, "settle_time", line.settle_time);
  AppendIntMember(out, "pay_status", line.pay_status);
  AppendAmountMember(out, "pay_fee", line.pay_fee);
  AppendAmountMember(out, "commission", line.commission);
  AppendIntMember(out, "volume", line.volume);
  AppendAmountMember(out, "comm_rate", line.comm_rate);
  AppendTextMember(out, "site_id", line.site_id);
  AppendTextMember(out, "site_name", line.site_name);
  AppendTextMember(out, "adzone_id", line.adzone_id);
  AppendTextMember(out, "adzone_name", line.adzone_name);
  AppendTextMember(out, "pid", line.pid);
  out.back() = '}';  // the last member takes no comma
}

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS" naming a time that exists.
bool IsTimeText(const std::string& text) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (text.size() != sizeof(kShape) - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  const int64_t seconds = ParseTime(text);
  if (seconds <= 0) return false;
  const std::optional<LocalTime> local = LocalTimeFromTimeValue(seconds);
  return local && DateTimeText(*local) == text;
}

}  // namespace

std::string UploadLineProblem(const OrderRecord& line) {
  if (!IsDigits(line.order_no)) return "订单号不是数字";
  if (!IsDigits(line.item_id)) return "商品ID不是数字";
  if (line.pay_status != 3 && line.pay_status != 12 && line.pay_status != 13 &&
      line.pay_status != 14) {
    return FormatText("订单状态%d无效", line.pay_status);
  }
  if (!IsTimeText(line.create_time)) return "创建时间格式错误";
  if (!line.settle_time.empty() && !IsTimeText(line.settle_time)) return "结算时间格式错误";
  if (!line.site_id.empty() && !IsDigits(line.site_id)) return "site_id不是数字";
  if (!line.adzone_id.empty() && !IsDigits(line.adzone_id)) return "adzone_id不是数字";
  if (line.volume < 0) return FormatText("商品数量%d为负数", line.volume);
  // An amount that is no number was never sent to us as one: sending 0.00 in
  // its place would invent it.
  if (!std::isfinite(line.pay_fee) || !std::isfinite(line.commission) ||
      !std::isfinite(line.comm_rate)) {
    return "金额不是有效数值";
  }
  return {};
}

std::vector<OrderRecord> KeepUploadableLines(LogSink& log, std::vector<OrderRecord> lines) {
  auto kept = lines.begin();
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    std::string problem = UploadLineProblem(*it);
    if (!problem.empty()) {
      log.AddLog("订单%s无法同步到合伙人分销系统：%s，本次跳过", LogExcerpt(it->order_no, 64),
                 problem);
      continue;
    }
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  lines.erase(kept, lines.end());
  return lines;
}

std::string BuildOrderJson(const OrderRecord& line) {
  std::string out;
  AppendOrderJson(out, line);
  return out;
}

std::string BuildOrdersJson(std::span<const OrderRecord> lines) {
  std::string out;
  out.reserve(lines.size() * 512 + 2);
  out += '[';
  for (const OrderRecord& line : lines) {
    AppendOrderJson(out, line);
    out += ',';
  }
  if (out.back() == ',') out.pop_back();
  out += ']';
  return out;
}

std::string BuildUploadBody(int64_t user_id, int32_t edition, const std::string& orders_json) {
  // The partner system decodes the form value into bytes, checks the sign
  // over them and reads them as UTF-8 JSON. So the batch goes out as valid
  // UTF-8 byte for byte (a character outside the Basic Multilingual Plane
  // keeps its four bytes rather than becoming two encoded surrogates, which
  // no UTF-8 reader takes), and exactly those bytes are signed.
  const std::string sent = MakeValidUtf8(orders_json);
  std::string sign = OrderUploadSign(user_id, sent);
  return FormatText("user_id=%lld&sign=%s&edition=%d&orders=", user_id, sign, edition) +
         UrlEncodeBytes(sent);
}

bool UploadOrders(LogSink& log, const std::string& orders_json) {
  AppContext& app = App();
  return UploadOrderBody(log, orders_json, BuildUploadBody(app.user_id, app.edition, orders_json));
}

bool UploadOrderBody(LogSink& log, const std::string& orders_json, const std::string& body) {
  AppContext& app = App();
  HttpClient client = ServiceHttpClient();
  HttpResponse reply;
  if (!client.Post(reply, app.services.upload_api + "/upload", body) &&
      !client.Post(reply, app.services.upload_api_backup + "/upload", body)) {
    log.AddLog("网络错误，同步订单数据到合伙人分销系统失败");
    return false;
  }

  rapidjson::Document json;
  ParseJson(json, reply.body);
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("status") ||
      !json["status"].IsInt()) {
    log.AddLog("网络错误，同步订单数据返回结果数据错误");
    return false;
  }
  if (json["status"].GetInt() == 200) {
    log.AddLog("同步订单数据到合伙人分销系统成功");
    return true;
  }
  auto msg = json.FindMember("msg");
  if (msg == json.MemberEnd() || !msg->value.IsString()) {
    log.AddLog("同步订单数据失败，未知错误");
    return false;
  }
  std::string message = LogExcerpt({msg->value.GetString(), msg->value.GetStringLength()});
  log.AddLog("同步订单数据失败，%s", message);
  app.log->WriteOutput("同步订单数据失败");
  app.log->WriteOutput(message);
  app.log->WriteOutput(orders_json);
  return false;
}

}  // namespace velmora
