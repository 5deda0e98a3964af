// The partner distribution system checks the sign over the exact orders JSON,
// reads the orders strictly and keeps every version it accepted.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "common/sign.h"
#include "common/text.h"
#include "sandbox/sandbox_clock.h"
#include "sandbox_http.h"

namespace velmora {
namespace {

std::string Line(const std::string& order_no, int status, double pay_fee,
                 const std::string& title = "纯棉四件套") {
  // Builds one order object with every field the upload reader requires. settle_time is filled
  // only for pay_status 3, and pay_fee is printed with two decimals, so 59.9 becomes 59.90 and 10
  // becomes 10.00.
  return fmt::format(
      "{{\"create_time\":\"2026-05-10 20:01:02\",\"shop_name\":\"\",\"cate_name\":\"\","
      "\"item_id\":\"520000001\",\"title\":\"{}\",\"pic_url\":\"\",\"order_no\":\"{}\","
      "\"settle_time\":\"{}\",\"pay_status\":{},\"pay_fee\":{:.2f},\"commission\":1.50,"
      "\"volume\":1,\"comm_rate\":4.50,\"site_id\":\"31450001\",\"site_name\":\"导购微信群\","
      "\"adzone_id\":\"109870000001\",\"adzone_name\":\"一号群\",\"pid\":\"mm_1_2_3\"}}",
      title, order_no, status == 3 ? "2026-05-20 10:00:00" : "", status, pay_fee);
}

Reply Upload(const std::string& host, int64_t user_id, const std::string& orders,
             const std::string& sign = "") {
  // The sign is computed over the raw orders text before URL encoding, so the server must check it
  // against exactly these bytes after decoding the form. A non-empty sign argument replaces the
  // computed one, which lets tests send wrong signs.
  const std::string body =
      fmt::format("user_id={}&sign={}&edition=1&orders={}", user_id,
                  sign.empty() ? OrderUploadSign(user_id, orders) : sign, UrlEncode(orders));
  return PostForm(host, "/api/upload", body);
}

// Gives -1 when the body is not a JSON object with an integer status, so a broken or empty reply
// never matches an expected code.
int Status(const Reply& reply) {
  auto doc = Json(reply.body);
  return doc.IsObject() && doc.HasMember("status") && doc["status"].IsInt() ? doc["status"].GetInt()
                                                                            : -1;
}

TEST(SandboxPartner, AcceptsSignedOrdersOnBothHostsAndKeepsVersions) {
  SandboxFixture sandbox;
  const int64_t user = kAuthorisedUser.user_id;
  const std::string batch = "[" + Line("1700000000000000101", 12, 59.9) + "," +
                            Line("1700000000000000202", 12, 10, "“限时”特惠～ＬＥＤ") + "]";
  // The transport status and the status inside the JSON body are checked separately, and the body
  // is printed if the second check fails.
  Reply first = Upload(sandbox.PrimaryHost(), user, batch);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(Status(first), 200) << first.body;
  // The same batch sent again, to the backup host, must not create a new version. It only counts
  // another receipt of each line.
  EXPECT_EQ(Status(Upload(sandbox.BackupHost(), user, batch)), 200);  // same batch again

  // The first line settles: a new version; the second is unchanged.
  const std::string later = "[" + Line("1700000000000000101", 3, 59.9) + "," +
                            Line("1700000000000000202", 12, 10, "“限时”特惠～ＬＥＤ") + "]";
  // Only the first line changed, from status 12 to 3 with a settle time, so only it should get a
  // new version.
  EXPECT_EQ(Status(Upload(sandbox.PrimaryHost(), user, later)), 200);

  const std::vector<PartnerLine> lines = sandbox.PartnerLines(user);
  // Three uploads of two order numbers still give two current lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].order_no, "1700000000000000101");
  EXPECT_EQ(lines[0].pay_status, 3);
  // The settled copy is version 2. The status-12 copy stays as version 1 in the history read
  // below.
  EXPECT_EQ(lines[0].version, 2);
  EXPECT_EQ(lines[0].settle_time, "2026-05-20 10:00:00");
  EXPECT_DOUBLE_EQ(lines[0].pay_fee, 59.9);
  EXPECT_EQ(lines[1].title, "“限时”特惠～ＬＥＤ");
  EXPECT_EQ(lines[1].version, 1);
  // This line arrived in all three uploads and never changed, so it has one version with a count
  // of 3.
  EXPECT_EQ(lines[1].times_received, 3);
  const auto versions =
      sandbox.sandbox().partner().Versions(user, "1700000000000000101", "520000001");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].pay_status, 12);
  // The first version keeps its own count: it arrived twice, on primary and backup, before the
  // settled copy replaced it.
  EXPECT_EQ(versions[0].times_received, 2);

  // Other accounts see nothing of it; the read-only views show it.
  EXPECT_TRUE(sandbox.PartnerLines(kSharingUser.user_id).empty());
  // The JSON view is read from the backup host while most uploads went to the primary, so both
  // hosts must answer from one store.
  auto view = Json(GetPage(sandbox.BackupHost(), fmt::format("/api/orders?user_id={}", user)).body);
  ASSERT_TRUE(view.IsObject());
  EXPECT_EQ(view["count"].GetInt(), 2);
  EXPECT_EQ(Text(view["orders"][1], "title"), "“限时”特惠～ＬＥＤ");
  const Reply page = GetPage(sandbox.PrimaryHost(), fmt::format("/api/?user_id={}", user));
  EXPECT_NE(page.body.find("1700000000000000101"), std::string::npos);
  // The HTML page must keep the non-ASCII title intact.
  EXPECT_NE(page.body.find("“限时”特惠"), std::string::npos);
}

TEST(SandboxPartner, RejectsWrongSignAndBadOrdersWithMsg) {
  SandboxFixture sandbox;
  const std::string host = sandbox.PrimaryHost();
  const int64_t user = kAuthorisedUser.user_id;
  const std::string good = "[" + Line("1700000000000000101", 12, 5) + "]";

  // The sign covers the exact JSON: one changed byte or another account fails.
  EXPECT_EQ(Status(Upload(host, user, good, OrderUploadSign(user, good + " "))), 403);
  // A sign made for the next user id.
  EXPECT_EQ(Status(Upload(host, user, good, OrderUploadSign(user + 1, good))), 403);
  // A shortened sign, only its first 32 characters.
  EXPECT_EQ(Status(Upload(host, user, good, OrderUploadSign(user, good).substr(0, 32))), 403);
  // An unknown user id gives 404, not 403, even with a correctly computed sign.
  EXPECT_EQ(Status(Upload(host, 99999, good)), 404);

  std::string no_pid = good;
  // Each copy of the good batch breaks one rule of the strict reader: a field taken out, an
  // unknown field, a quoted number, a date without its time, a non-digit item id, or a repeated
  // key.
  no_pid.replace(no_pid.find(",\"pid\":\"mm_1_2_3\""), 16, "");
  std::string extra = good;
  // size() - 2 is just before the closing brace of the only object, since the batch ends with }].
  extra.insert(extra.size() - 2, ",\"x\":1");
  std::string text_status = good;
  text_status.replace(text_status.find("\"pay_status\":12"), 15, "\"pay_status\":\"12\"");
  std::string bad_time = good;
  bad_time.replace(bad_time.find("2026-05-10 20:01:02"), 19, "2026-05-10");
  std::string letters_in_id = good;
  letters_in_id.replace(letters_in_id.find("520000001"), 9, "52000000x");
  std::string duplicate_key = good;
  duplicate_key.insert(duplicate_key.size() - 2, ",\"pid\":\"again\"");
  // The last row adds an object instead of an array, an array holding a number, a trailing comma
  // and an empty text.
  const std::string cases[] = {
      no_pid,   extra,         text_status,
      bad_time, letters_in_id, duplicate_key,
      "{}",     "[1]",         "[" + Line("1", 12, 5) + ",]",

      "",
  };
  for (const std::string& orders : cases) {
    const Reply reply = Upload(host, user, orders);
    auto doc = Json(reply.body);
    ASSERT_TRUE(doc.IsObject()) << orders;
    EXPECT_EQ(doc["status"].GetInt(), 400) << orders;
    EXPECT_FALSE(Text(doc, "msg").empty()) << orders;
    EXPECT_NE(Text(doc, "msg"), "<none>") << orders;
  }
  // No refused upload may store any line.
  EXPECT_TRUE(sandbox.PartnerLines(user).empty());
  EXPECT_EQ(Status(Upload(host, user, "[]")), 200);  // an empty batch is fine

  // Bytes that are not UTF-8 never reach the database.
  std::vector<PartnerLine> parsed;
  std::string error;
  std::string broken = good;
  // The title's first character is three UTF-8 bytes. It is swapped for three bytes of the same
  // length that UTF-8 does not allow, since 0xff never occurs in it.
  broken.replace(broken.find("纯"), 3, "\xff\xfe\x80");
  // The reader is called directly, so the refusal happens before anything is stored.
  EXPECT_FALSE(ParseUploadedOrders(broken, &parsed, &error));
  EXPECT_FALSE(error.empty());
  // The same output arguments are reused, and the good batch must still parse.
  EXPECT_TRUE(ParseUploadedOrders(good, &parsed, &error)) << error;
}

// The page for people and the paged JSON list the most recently received
// lines first; without paging parameters the JSON keeps its full form.
TEST(SandboxPartner, PagesShowTheNewestReceivedLinesFirst) {
  SandboxFixture sandbox;
  const std::string host = sandbox.PrimaryHost();
  const int64_t user = kAuthorisedUser.user_id;
  std::string first = "[";
  for (int i = 0; i < 101; ++i) {
    // Order numbers run from 1700000000000100000 for i = 0 to 1700000000000100100 for i = 100.
    // That makes 101 lines, one more than an HTML page holds.
    first += (i ? "," : "") + Line(fmt::format("17000000000001{:05d}", i), 12, 10);
  }
  // A stopped sandbox clock, so the receive times are known.
  std::atomic<int64_t> now{1778400000};
  // The lambda reads an atomic because server threads call the clock while the test changes it.
  sandbox.sandbox().clock().Follow([&now] { return now.load(); });
  ASSERT_EQ(Status(Upload(host, user, first + "]")), 200);
  // Receive times are taken as the text the listings show, before and after the clock moves
  // forward an hour, so the two uploads get distinct receive times.
  const std::string first_received = BeijingTimeText(now);
  now += 3600;
  const std::string later_received = BeijingTimeText(now);
  // Settles the i = 0 order, which makes it the most recently received line.
  ASSERT_EQ(Status(Upload(host, user, "[" + Line("1700000000000100000", 3, 10) + "]")), 200);

  auto orders = [&](const std::string& query) {
    return Json(GetPage(host, fmt::format("/api/orders?user_id={}{}", user, query)).body);
  };
  // Without paging parameters, every line comes back and no page member appears.
  auto full = orders("");
  EXPECT_EQ(full["count"].GetInt(), 101);
  EXPECT_EQ(full["orders"].Size(), 101u);
  EXPECT_FALSE(full.HasMember("page"));
  EXPECT_EQ(Text(full["orders"][0], "order_no"), "1700000000000100000");

  // With two lines a page, 101 lines give 51 pages. The settled line comes first and the i = 100
  // line follows it.
  auto page = orders("&page=1&page_size=2");
  EXPECT_EQ(page["count"].GetInt(), 101);
  EXPECT_EQ(page["pages"].GetInt(), 51);
  ASSERT_EQ(page["orders"].Size(), 2u);
  EXPECT_EQ(Text(page["orders"][0], "order_no"), "1700000000000100000");  // received last
  EXPECT_EQ(Text(page["orders"][0], "last_received"), later_received);
  EXPECT_EQ(Text(page["orders"][1], "order_no"), "1700000000000100100");
  EXPECT_EQ(Text(page["orders"][1], "last_received"), first_received);
  // Ordered newest first, the 101st line is i = 1, because i = 0 moved to the front. It is alone
  // on page 51.
  auto last = orders("&page=51&page_size=2");
  ASSERT_EQ(last["orders"].Size(), 1u);
  EXPECT_EQ(Text(last["orders"][0], "order_no"), "1700000000000100001");
  // A page past the end is empty, not an error.
  EXPECT_EQ(orders("&page=52&page_size=2")["orders"].Size(), 0u);
  EXPECT_EQ(orders("&page_size=5")["orders"].Size(), 5u);  // page 1
  // A page of zero, a negative or non-numeric page, and a page size of 0 or 5001 are each refused
  // with 400.
  for (const char* bad : {"&page=0", "&page=x", "&page_size=0", "&page_size=5001", "&page=-1"}) {
    EXPECT_EQ(GetPage(host, fmt::format("/api/orders?user_id={}{}", user, bad)).status, 400) << bad;
  }

  // 100 rows a page: the changed line with its status name and receive time
  // leads page 1, the oldest line is alone on page 2.
  const std::string one = GetPage(host, fmt::format("/api/?user_id={}", user)).body;
  EXPECT_NE(one.find("第 1 / 2 页"), std::string::npos);
  EXPECT_NE(one.find("下一页"), std::string::npos);
  EXPECT_NE(one.find("<tr><td>" + later_received + "</td>"), std::string::npos);
  // The settled line's status name comes before the status names of the unsettled lines.
  EXPECT_LT(one.find("订单结算"), one.find("订单付款"));
  // At 100 rows a page, i = 1 is the 101st row, so it appears only on page 2.
  EXPECT_EQ(one.find("1700000000000100001"), std::string::npos);
  const std::string two = GetPage(host, fmt::format("/api/?user_id={}&page=2", user)).body;
  EXPECT_NE(two.find("上一页"), std::string::npos);
  EXPECT_NE(two.find("1700000000000100001"), std::string::npos);
  // Page 2 holds just that one row and not the leading line.
  EXPECT_EQ(two.find("1700000000000100000"), std::string::npos);
}

}  // namespace
}  // namespace velmora
