#include "net/order_page.h"

#include <string.h>

#include <cstring>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "app/app_context.h"
#include "app/log_writer.h"
#include "common/json.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/code_page.h"

namespace velmora {
namespace {

bool Contains(const std::string& text, const char* part) {
  return memmem(text.data(), text.size(), part, std::strlen(part)) != nullptr;
}

// The order members the client reads; a page carries about thirty per order.
enum OrderMember {
  kTradeParentId,
  kNumIid,
  kItemTitle,
  kItemNum,
  kTkStatus,
  kCreateTime,
  kEarningTime,
  kAlipayTotalPrice,
  kIncomeRate,
  kCommissionRate,
  kPubSharePreFee,
  kSiteId,
  kSiteName,
  kAdzoneId,
  kAdzoneName,
  kOrderMemberCount,
  kNotRead = kOrderMemberCount
};

constexpr std::string_view kOrderMemberNames[kOrderMemberCount] = {
    "trade_parent_id",   "num_iid",      "item_title",         "item_num",    "tk_status",
    "create_time",       "earning_time", "alipay_total_price", "income_rate", "commission_rate",
    "pub_share_pre_fee", "site_id",      "site_name",          "adzone_id",   "adzone_name"};

// Called for every member of every order, so it compares only names of the
// right length.
int OrderMemberOf(std::string_view name) {
  auto is = [&](int member) {
    return std::memcmp(kOrderMemberNames[member].data(), name.data(), name.size()) == 0;
  };
  switch (name.size()) {
    case 7:
      return is(kNumIid) ? kNumIid : is(kSiteId) ? kSiteId : kNotRead;
    case 8:
      return is(kItemNum) ? kItemNum : kNotRead;
    case 9:
      return is(kTkStatus)   ? kTkStatus
             : is(kSiteName) ? kSiteName
             : is(kAdzoneId) ? kAdzoneId
                             : kNotRead;
    case 10:
      return is(kItemTitle) ? kItemTitle : kNotRead;
    case 11:
      return is(kCreateTime)   ? kCreateTime
             : is(kIncomeRate) ? kIncomeRate
             : is(kAdzoneName) ? kAdzoneName
                               : kNotRead;
    case 12:
      return is(kEarningTime) ? kEarningTime : kNotRead;
    case 15:
      return is(kTradeParentId) ? kTradeParentId : is(kCommissionRate) ? kCommissionRate : kNotRead;
    case 17:
      return is(kPubSharePreFee) ? kPubSharePreFee : kNotRead;
    case 18:
      return is(kAlipayTotalPrice) ? kAlipayTotalPrice : kNotRead;
    default:
      return kNotRead;
  }
}

// Reads the page as a stream of events and converts the orders as they pass,
// without building a document: a page is mostly orders, and building its DOM
// only to read it once would double the cost. The reading is the one a DOM
// walk with key lookups gives: the first member of a name counts, each value
// goes through the lenient JSON readers, non-object elements of the order
// array are no lines. Pages that hold no order response are left to the DOM
// path, which reads the platform's error.
class OrderPageReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, OrderPageReader> {
 public:
  OrderPageReader(int count_type, std::vector<OrderRecord>& lines)
      : count_type_(count_type), lines_(lines) {}

  bool root_is_object() const { return root_is_object_; }
  bool found_results() const { return found_results_; }
  bool found_orders() const { return found_orders_; }

  bool Key(const char* name, rapidjson::SizeType length, bool) {
    std::string_view key(name, length);
    switch (top()) {
      case kRoot:
        pending_ = !response_seen_ && key == "tbk_sc_order_get_response" ? kResponse : kOther;
        response_seen_ = response_seen_ || pending_ == kResponse;
        break;
      case kResponse:
        pending_ = !results_seen_ && key == "results" ? kResults : kOther;
        results_seen_ = results_seen_ || pending_ == kResults;
        break;
      case kResults:
        pending_ = !orders_seen_ && key == "n_tbk_order" ? kOrders : kOther;
        orders_seen_ = orders_seen_ || pending_ == kOrders;
        break;
      case kOrder: {
        int member = OrderMemberOf(key);
        member_ = member != kNotRead && !seen_[member] ? member : kNotRead;
        if (member_ != kNotRead) seen_[member_] = true;
        pending_ = kOther;
        break;
      }
      default:
        pending_ = kOther;
    }
    return true;
  }

  bool StartObject() {
    Context parent = depth_ == 0 ? kNone : top();
    Context context = kOther;
    if (parent == kNone) {
      context = kRoot;
      root_is_object_ = true;
    } else if (parent == kRoot || parent == kResponse) {
      context = pending_;  // an object where one is wanted
      if (context == kResults) found_results_ = true;
    } else if (parent == kOrders) {
      context = kOrder;
      StartOrder();
    }
    if (context == kOrders) context = kOther;  // the order list must be an array
    member_ = kNotRead;                        // a member holding an object reads as absent
    return Push(context);
  }

  bool EndObject(rapidjson::SizeType) {
    if (top() == kOrder) FinishOrder();
    return Pop();
  }

  bool StartArray() {
    Context context = depth_ > 0 && top() == kResults && pending_ == kOrders ? kOrders : kOther;
    if (context == kOrders) found_orders_ = true;
    member_ = kNotRead;
    return Push(context);
  }

  bool EndArray(rapidjson::SizeType) { return Pop(); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Scalar(rapidjson::Value(rapidjson::StringRef(text, length)));
  }
  bool Int(int value) { return Scalar(rapidjson::Value(value)); }
  bool Uint(unsigned value) { return Scalar(rapidjson::Value(value)); }
  bool Int64(int64_t value) { return Scalar(rapidjson::Value(value)); }
  bool Uint64(uint64_t value) { return Scalar(rapidjson::Value(value)); }
  bool Double(double value) { return Scalar(rapidjson::Value(value)); }
  bool Bool(bool value) { return Scalar(rapidjson::Value(value)); }
  bool Null() { return Scalar(rapidjson::Value()); }

 private:
  enum Context { kNone, kRoot, kResponse, kResults, kOrders, kOrder, kOther };
  static constexpr int kMaxDepth = 256;

  Context top() const { return stack_[depth_ - 1]; }

  bool Push(Context context) {
    if (depth_ == kMaxDepth) return false;  // ends the parse as an error
    stack_[depth_++] = context;
    pending_ = kOther;
    return true;
  }

  bool Pop() {
    --depth_;
    return true;
  }

  bool Scalar(const rapidjson::Value& value) {
    if (depth_ > 0 && top() == kOrder && member_ != kNotRead) Read(member_, value);
    member_ = kNotRead;
    pending_ = kOther;
    return true;
  }

  void StartOrder() {
    line_ = OrderRecord();
    commission_rate_ = income_rate_ = 0.0f;
    std::memset(seen_, 0, sizeof seen_);
  }

  void Read(int member, const rapidjson::Value& value) {
    switch (member) {
      case kTradeParentId:
        line_.order_no = JsonValueText(&value, "", utf8_);
        break;
      case kNumIid:
        line_.item_id = JsonValueText(&value, "", utf8_);
        break;
      case kItemTitle:
        line_.title = JsonValueText(&value, "", utf8_);
        break;
      case kItemNum:
        line_.volume = JsonValueInt(&value, 0);
        break;
      case kTkStatus:
        line_.pay_status = JsonValueInt(&value, 0);
        break;
      case kCreateTime:
        line_.create_time = JsonValueText(&value, "", utf8_);
        break;
      case kEarningTime:
        line_.settle_time = JsonValueText(&value, "", utf8_);
        break;
      case kAlipayTotalPrice:
        line_.pay_fee = JsonValueFloat(&value, 0.0f);
        break;
      case kIncomeRate:
        income_rate_ = JsonValueFloat(&value, 0.0f);
        break;
      case kCommissionRate:
        commission_rate_ = JsonValueFloat(&value, 0.0f);
        break;
      case kPubSharePreFee:
        if (count_type_ != 2) line_.commission = JsonValueFloat(&value, 0.0f);
        break;
      case kSiteId:
        line_.site_id = JsonValueText(&value, "", utf8_);
        break;
      case kSiteName:
        line_.site_name = JsonValueText(&value, "", utf8_);
        break;
      case kAdzoneId:
        line_.adzone_id = JsonValueText(&value, "", utf8_);
        break;
      case kAdzoneName:
        line_.adzone_name = JsonValueText(&value, "", utf8_);
        break;
    }
  }

  void FinishOrder() {
    // Single precision throughout, in this order, as the partner system expects the figures.
    line_.comm_rate = commission_rate_ * income_rate_ * 100.0f;
    if (count_type_ == 2) line_.commission = line_.comm_rate * line_.pay_fee / 100.0f;
    lines_.push_back(std::move(line_));
  }

  int count_type_;
  std::vector<OrderRecord>& lines_;
  bool utf8_ = ProcessCodeSetIsUtf8();
  Context stack_[kMaxDepth] = {};
  int depth_ = 0;
  Context pending_ = kOther;
  bool response_seen_ = false;
  bool results_seen_ = false;
  bool orders_seen_ = false;
  bool root_is_object_ = false;
  bool found_results_ = false;
  bool found_orders_ = false;
  int member_ = kNotRead;
  bool seen_[kOrderMemberCount] = {};
  OrderRecord line_;
  float commission_rate_ = 0;
  float income_rate_ = 0;
};

// A page without an order response: log it and read the platform's error.
ApiResult NoOrderResponse(const HttpResponse& download) {
  App().log->WriteError("GetScOrdersApi 数据错误，未找到指定key:" + LogExcerpt(download.body));
  rapidjson::Document json;
  ParseJson(json, download.body);
  std::string detail;
  auto error = json.FindMember("error_response");
  if (error != json.MemberEnd() && error->value.IsObject()) {
    detail = FormatText("sub_code:%s sub_msg:%s", JsonText(error->value, "sub_code", ""),
                        JsonText(error->value, "sub_msg", ""));
  }
  return {kFetchErrorReply, "数据错误，未找到正确Json Key", detail};
}

}  // namespace

ApiResult ParseOrderPage(const HttpResponse& download, int count_type,
                         std::vector<OrderRecord>& lines) {
  if (Contains(download.text, "error_response") && Contains(download.text, "Invalid session")) {
    return {kFetchSessionRejected, "session授权无效", ""};
  }
  // Lines of a page that turns out broken must not reach the caller.
  std::vector<OrderRecord> page_lines;
  OrderPageReader handler(count_type, page_lines);
  rapidjson::Reader reader;
  bool parsed;
  const std::string& body = download.body;
  if (std::memchr(body.data(), '\0', body.size()) == nullptr) {
    // The terminated-string stream is the one RapidJSON scans with SIMD.
    rapidjson::StringStream input(body.c_str());
    parsed = !reader.Parse(input, handler).IsError();
  } else {
    // A zero byte must fail the parse as a length-bounded read would.
    rapidjson::MemoryStream bytes(body.data(), body.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    parsed = !reader.Parse(input, handler).IsError();
  }
  if (!parsed || !handler.root_is_object()) {
    return {kFetchMalformedReply, "JSON数据错误", ""};
  }
  if (!handler.found_results()) return NoOrderResponse(download);
  if (!handler.found_orders()) return {kFetchOk, "该时间无任何订单", ""};
  if (lines.empty()) {
    lines = std::move(page_lines);
  } else {
    lines.insert(lines.end(), std::make_move_iterator(page_lines.begin()),
                 std::make_move_iterator(page_lines.end()));
  }
  return {kFetchOk, "获取订单数据成功", ""};
}

}  // namespace velmora
