// The partner distribution system: the order upload, and read-only views of
// what it holds (JSON for programs, a small HTML page for people).
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "common/md5.h"
#include "orders/order_record.h"
#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// Page size /orders uses when only page is given; page_size may replace it, but only within 1 to
// kMaxOrdersPageSize.
constexpr int64_t kOrdersPageSize = 100;
// Largest page_size /orders accepts; anything above it is a 400 error rather than being clamped.
constexpr int64_t kMaxOrdersPageSize = 5000;
// Rows per page on the HTML view, which has no page_size parameter.
constexpr int kPartnerPageRows = 100;

// The partner system checks the 38-character sign over the exact bytes it
// received: the MD5 hex of "xkakwxw:<user_id>&" + orders JSON, then the
// digest's characters 12, 5, 8, 2, 16 and 20.
std::string ExpectedUploadSign(int64_t user_id, const std::string& orders_json) {
  // The prefix carries user_id in decimal, and the orders text goes in byte for byte as received,
  // so a client that re-encodes or reformats the JSON after signing produces a different digest.
  Md5 md5;
  md5.AddBytes(fmt::format("xkakwxw:{}&", user_id));
  md5.AddBytes(orders_json);
  std::string digest = md5.HexDigest();
  // Positions are 0-based indexes into the 32-character hex digest, so six characters are appended
  // after it and the result is 38 characters long, the length the upload route compares against.
  for (int position : {12, 5, 8, 2, 16, 20}) digest.push_back(digest[position]);
  return digest;
}

// Writes one line under the upload's member names plus the four store fields; ids and times stay
// texts, status, volume, version and times_received are integers, and amounts are doubles.
void WriteLine(JsonWriter& w, const PartnerLine& l) {
  w.StartObject();
  WriteString(w, "create_time", l.create_time);
  WriteString(w, "shop_name", l.shop_name);
  WriteString(w, "cate_name", l.cate_name);
  WriteString(w, "item_id", l.item_id);
  WriteString(w, "title", l.title);
  WriteString(w, "pic_url", l.pic_url);
  WriteString(w, "order_no", l.order_no);
  WriteString(w, "settle_time", l.settle_time);
  w.Key("pay_status");
  w.Int(l.pay_status);
  w.Key("pay_fee");
  w.Double(l.pay_fee);
  w.Key("commission");
  w.Double(l.commission);
  w.Key("volume");
  w.Int(l.volume);
  w.Key("comm_rate");
  w.Double(l.comm_rate);
  WriteString(w, "site_id", l.site_id);
  WriteString(w, "site_name", l.site_name);
  WriteString(w, "adzone_id", l.adzone_id);
  WriteString(w, "adzone_name", l.adzone_name);
  WriteString(w, "pid", l.pid);
  w.Key("version");
  w.Int(l.version);
  w.Key("times_received");
  w.Int(l.times_received);
  WriteString(w, "first_received", l.first_received);
  WriteString(w, "last_received", l.last_received);
  w.EndObject();
}

}  // namespace

void Sandbox::Impl::AddPartnerRoutes(httplib::Server& server, SandboxHost host) {
  // Every partner route below hangs off this one prefix, so the upload path and both read views
  // move together.
  const std::string base = Rx(options.paths.upload_api);

  // Checks run cheapest first: required fields, integer formats, account existence, then the sign.
  // Only after all pass can the simulated busy error fire, and the JSON is parsed and stored last.
  Route(server, host, "POST", base + "/upload",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          const FormFields form = ParseForm(req.body);
          // Only presence is checked here; an empty value passes and is rejected later by the
          // number parsing, the sign comparison or the JSON parser.
          for (const char* key : {"user_id", "sign", "edition", "orders"}) {
            if (!FormValue(form, key)) {
              SetJson(res, StatusJson(400, fmt::format("缺少参数{}", key)), 400);
              return;
            }
          }
          int64_t user_id = 0, edition = 0;
          if (!ParseInt64(*FormValue(form, "user_id"), &user_id) ||
              !ParseInt64(*FormValue(form, "edition"), &edition)) {
            SetJson(res, StatusJson(400, "user_id或edition格式错误"), 400);
            return;
          }
          // The account must already exist in the sandbox's accounts; its sign is then checked
          // against this same user_id.
          if (!accounts.FindById(user_id)) {
            SetJson(res, StatusJson(404, "账号不存在"), 404);
            return;
          }
          const std::string orders = *FormValue(form, "orders");
          // The sign is compared against the raw form text before any JSON parsing, so a badly
          // signed body never reaches the parser or the database.
          if (*FormValue(form, "sign") != ExpectedUploadSign(user_id, orders)) {
            SetJson(res, StatusJson(403, "签名验证失败"), 403);
            return;
          }
          // When RollError() reports true the request fails with 503 before anything is parsed or
          // stored, so a retry of the same body starts clean.
          if (RollError()) {
            SetJson(res, StatusJson(503, "系统繁忙，请稍后再试"), 503);
            return;
          }
          std::vector<PartnerLine> lines;
          std::string error;
          if (!ParseUploadedOrders(orders, &lines, &error)) {
            SetJson(res, StatusJson(400, error), 400);
            return;
          }
          int changed = 0;
          // The receive time is the sandbox clock as Beijing time text, stored as first_received
          // on new versions and last_received on every touched line.
          if (!partner.Store(user_id, lines, BeijingTimeText(clock.Now()), &changed, &error)) {
            SetJson(res, StatusJson(500, "保存订单失败：" + error), 500);
            return;
          }
          // received counts every uploaded line, changed only new versions: uploading 5 lines of
          // which 3 equal their stored latest version gives received 5 and changed 2.
          const std::string msg = fmt::format("成功接收{}条订单", lines.size());
          StatusReply reply(200, &msg);
          reply.w.Key("received");
          reply.w.Int(static_cast<int>(lines.size()));
          reply.w.Key("changed");
          reply.w.Int(changed);
          SetJson(res, reply.Text());
        });

  // Read-only JSON: the latest version of every line of one account, or every
  // version of one line with order_no and item_id. With page and/or page_size
  // one page of the lines comes back, the most recently received first;
  // "count" stays the account's number of lines.
  Route(server, host, "GET", base + "/orders",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          // Three modes: both order_no and item_id give every version of that one line; otherwise
          // page or page_size gives one page of latest versions; otherwise all latest versions.
          const FormFields query = QueryFields(req);
          int64_t user_id = 0;
          // An absent user_id is parsed as empty text, so missing and non-numeric values get the
          // same 400 reply.
          if (!ParseInt64(FormValue(query, "user_id").value_or(""), &user_id)) {
            SetJson(res, StatusJson(400, "缺少参数user_id"), 400);
            return;
          }
          const auto order_no = FormValue(query, "order_no");
          const auto item_id = FormValue(query, "item_id");
          const auto page_text = FormValue(query, "page");
          const auto size_text = FormValue(query, "page_size");
          // Paging is ignored when order_no and item_id are both given, so bad page values are not
          // even validated in that mode.
          const bool paged = !(order_no && item_id) && (page_text || size_text);
          int64_t page = 1, page_size = kOrdersPageSize;
          // Examples: page=0 or page=x gives 400; page_size=6000 gives 400; page_size=50 alone
          // means page 1 of 50.
          if (paged && ((page_text && (!ParseInt64(*page_text, &page) || page < 1)) ||
                        (size_text && (!ParseInt64(*size_text, &page_size) || page_size < 1 ||
                                       page_size > kMaxOrdersPageSize)))) {
            SetJson(res,
                    StatusJson(
                        400, fmt::format("page须为正整数，page_size须为1到{}", kMaxOrdersPageSize)),
                    400);
            return;
          }
          // Clamping first keeps (page - 1) * page_size within int64: at most about 2^31 * 5000.
          // The offset is then capped again so its int cast cannot wrap; a huge page just yields
          // an empty list.
          page = std::min<int64_t>(page, INT32_MAX);  // keeps the offset in range
          int total = 0;
          std::vector<PartnerLine> lines;
          if (order_no && item_id) {
            lines = partner.Versions(user_id, *order_no, *item_id);
          } else if (paged) {
            const int64_t offset = std::min<int64_t>((page - 1) * page_size, INT32_MAX);
            lines = partner.LatestPage(user_id, static_cast<int>(offset),
                                       static_cast<int>(page_size), &total);
          } else {
            lines = partner.Latest(user_id);
          }
          StatusReply reply(200);
          JsonWriter& w = reply.w;
          w.Key("user_id");
          w.Int64(user_id);
          w.Key("count");
          // In paged mode count is the account's total number of lines, not the length of this
          // page; otherwise it is the number of rows returned, which for the versions mode counts
          // versions.
          w.Int(paged ? total : static_cast<int>(lines.size()));
          if (paged) {
            w.Key("page");
            w.Int64(page);
            w.Key("page_size");
            w.Int64(page_size);
            w.Key("pages");
            // Ceiling division: total 250 with page_size 100 gives 3 pages; an account with no
            // lines gives 0.
            w.Int64((total + page_size - 1) / page_size);
          }
          w.Key("orders");
          w.StartArray();
          for (const PartnerLine& line : lines) WriteLine(w, line);
          w.EndArray();
          SetJson(res, reply.Text());
        });

  // A small page for people: accounts, then one account's lines, the most
  // recently received first, a page at a time.
  Route(server, host, "GET", base + "/?",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          const FormFields query = QueryFields(req);
          std::string html =
              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>合伙人分销系统（沙盒）"
              "</title><style>body{font-family:sans-serif}td,th{border:1px solid #ccc;"
              "padding:2px 6px;font-size:13px}table{border-collapse:collapse}"
              ".note{color:#555;font-size:13px}</style></head>"
              "<body><h2>合伙人分销系统（沙盒）</h2>\n<p class=\"note\">这里是沙盒里的合伙人"
              "分销系统收到的订单：velmora 上传的每一批订单都核对签名后存在这里。</p>\n"
              "<table><tr><th>账号</th><th>订单行</th><th>版本</th></tr>\n";
          // Lists every account that has stored lines, each linking back to this page with its
          // user_id.
          for (const auto& account : partner.Accounts()) {
            html += fmt::format(
                "<tr><td><a href=\"?user_id={0}\">{0}</a></td><td>{1}</td><td>{2}</td></tr>\n",
                account.user_id, account.lines, account.versions);
          }
          html +=
              "</table>\n<p class=\"note\">账号：上传订单的Karvo账号的用户ID，点开看它的订单。"
              "订单行：收到的不同订单行（订单号加商品ID）的数目。版本：这些订单行收到过的不同"
              "内容的总数，一行的状态或金额变了再上传，就多一个版本；内容不变的重复上传只记次数。"
              "</p>\n";
          int64_t user_id = 0;
          // The account section appears only when user_id parses; without it the page shows just
          // the account table.
          if (ParseInt64(FormValue(query, "user_id").value_or(""), &user_id)) {
            int64_t page = 1;
            // A missing, malformed or non-positive page falls back to 1 instead of failing, unlike
            // the JSON view.
            if (!ParseInt64(FormValue(query, "page").value_or("1"), &page) || page < 1) page = 1;
            page = std::min<int64_t>(page, INT32_MAX);
            int total = 0;
            const std::vector<PartnerLine> lines = partner.LatestPage(
                user_id,
                static_cast<int>(std::min<int64_t>((page - 1) * kPartnerPageRows, INT32_MAX)),
                kPartnerPageRows, &total);
            // At least 1, so an account with no lines shows page 1 of 1 rather than 1 of 0.
            const int64_t pages =
                std::max<int64_t>(1, (total + kPartnerPageRows - 1) / kPartnerPageRows);
            std::string pager =
                fmt::format("<p>第 {} / {} 页（每页{}行）", page, pages, kPartnerPageRows);
            if (page > 1) {
              // The previous link is clamped to the last page, so from page 9 of 3 it leads to
              // page 3 rather than page 8.
              pager += fmt::format(" <a href=\"?user_id={}&amp;page={}\">上一页</a>", user_id,
                                   std::min(page - 1, pages));
            }
            // No next link on or past the last page.
            if (page < pages) {
              pager +=
                  fmt::format(" <a href=\"?user_id={}&amp;page={}\">下一页</a>", user_id, page + 1);
            }
            pager += "</p>\n";
            html += fmt::format(
                "<h3>账号 {} 的订单（{}行，最近收到的在前）</h3>\n{}<table><tr>"
                "<th>收到时间</th><th>下单时间</th><th>订单号</th><th>商品ID</th><th>标题</th>"
                "<th>状态</th><th>付款</th><th>佣金</th><th>结算时间</th>"
                "<th>推广位</th><th>版本</th><th>收到次数</th></tr>\n",
                user_id, total, pager);
            // Every text cell goes through HtmlEscape because titles and names come straight from
            // uploads; amounts are shown to two decimals.
            for (const PartnerLine& l : lines) {
              html += fmt::format(
                  "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
                  "<td>{:.2f}</td><td>{:.2f}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
                  "</tr>\n",
                  HtmlEscape(l.last_received), HtmlEscape(l.create_time), HtmlEscape(l.order_no),
                  HtmlEscape(l.item_id), HtmlEscape(l.title),
                  HtmlEscape(PayStatusLabel(l.pay_status)), l.pay_fee, l.commission,
                  HtmlEscape(l.settle_time), HtmlEscape(l.adzone_name), l.version,
                  l.times_received);
            }
            // The pager is repeated below the table, and the note links to the JSON view of the
            // same account.
            html += "</table>\n" + pager +
                    "<p class=\"note\">收到时间：这一行最近一次被上传的时间（沙盒时钟，北京时间）。"
                    "状态：订单付款、订单成功（确认收货）、订单结算、订单失效。付款、佣金：元。"
                    "版本：这一行收到过几种不同的内容。收到次数：最新内容被上传的次数。" +
                    fmt::format(
                        "程序读取用 <a href=\"{0}/orders?user_id={1}\">{0}/orders?user_id={1}"
                        "</a>（可加 page、page_size 分页）。</p>\n",
                        HtmlEscape(options.paths.upload_api), user_id);
          }
          html += "</body></html>\n";
          res.set_content(html, "text/html;charset=utf-8");
        });
}

}  // namespace velmora
