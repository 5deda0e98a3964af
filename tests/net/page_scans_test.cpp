// Fields read out of pages from outside: the host of an address and the
// member fields of the JSONP login page. They are plain scans; each case is
// read as the regular expressions used before read it, and pages of several
// megabytes (which overflowed the stack of those) are read whole.
#include <gtest/gtest.h>

#include <regex>

#include "fixed_reply_host.h"
#include "net/http_client.h"
#include "net/member_probes.h"
#include "service_test_base.h"

namespace velmora {
namespace {

// 4 MiB, large enough that a recursive regex match on this text overflowed its stack.
constexpr size_t kLong = size_t{4} << 20;

TEST(SplitAddressTest, ReadsSchemeHostAndRest) {
  struct Case {
    std::string text;
    bool found;
    std::string scheme, host, rest;
  } cases[] = {
      {"http://a.example.com/x?y=1", true, "http://", "a.example.com", "/x?y=1"},
      {"https://a.example.com:8443/p", true, "https://", "a.example.com:8443", "/p"},
      {"127.0.0.1:5678/update.json", true, "", "127.0.0.1:5678", "/update.json"},
      {"  <a href=\"http://h/p\">", true, "", "a", " href="},
      {"\"http://h/p;q\"", true, "http://", "h", "/p"},
      {"https:///x", true, "", "https:", "///x"},
      {"http://:80/x", true, "", "http:", "//:80/x"},
      {"ftp://h/x", true, "", "ftp:", "//h/x"},
      {"host:80abc/d", true, "", "host:80", "abc/d"},
      {"h:{1,5}/x", true, "", "h:{1,5}", "/x"},
      {"中文.example/x", true, "", ".example", "/x"},
      {"http://h", true, "http://", "h", ""},
      {"", false, "", "", ""},
      {"://\"'<>;/", false, "", "", ""},
  };
  // The pattern addresses were read with; the scan must agree with it.
  const std::regex pattern("(https?://)?([\\w\\.-]+[:\\d{1,5}]*)([^\"'<>;]*)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<AddressParts> parts = SplitAddress(c.text);
    ASSERT_EQ(parts.has_value(), c.found);
    std::smatch match;
    // Every short case must agree with both the listed parts and the regular expression's groups.
    ASSERT_EQ(std::regex_search(c.text, match, pattern), c.found);
    if (!c.found) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->rest, c.rest);
    EXPECT_EQ(parts->scheme, match[1].str());
    EXPECT_EQ(parts->host, match[2].str());
    EXPECT_EQ(parts->rest, match[3].str());
  }

  // The regex is not run on the 4 MiB texts. The rest keeps its leading "/", giving kLong + 1
  // bytes.
  const std::string long_rest = "http://h.example:80/" + std::string(kLong, 'x');
  std::optional<AddressParts> parts = SplitAddress(long_rest);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->host, "h.example:80");
  EXPECT_EQ(parts->rest.size(), kLong + 1);
  const std::string long_host = std::string(kLong, 'a') + "/p";
  parts = SplitAddress(long_host);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->host.size(), kLong);
  EXPECT_EQ(parts->rest, "/p");
}

class LogInfoPageTest : public ServiceTest {};

TEST_F(LogInfoPageTest, MemberFieldsOfPagesOfAnyLength) {
  const std::string filler(kLong, 'a');
  const std::string digits(kLong, '7');
  struct Case {
    const char* name;
    std::string page;
    MemberProbeResult expected;
    int64_t member_id;
    std::string nickname;
  } cases[] = {
      {"plain", R"(__jp0({"data":{"memberID":42,"nickName":"nick"}});)", MemberProbeResult::Ok, 42,
       "nick"},
      {"id without a comma after it, then one with",
       R"({"memberID":1}, {"memberID":2,"nickName":"n"})", MemberProbeResult::Ok, 2, "n"},
      {"empty nick, then a later one", R"({"memberID":3,"nickName":"","nickName":"late"})",
       MemberProbeResult::Ok, 3, "late"},
      {"id past the 64-bit range", R"({"memberID":99999999999999999999,"nickName":"n"})",
       MemberProbeResult::Ok, 0, "n"},
      {"nick never closed", R"({"memberID":5,"nickName":"open)", MemberProbeResult::Ok, 5, ""},
      {"long nick", R"({"memberID":6,"nickName":")" + filler + "\"}", MemberProbeResult::Ok, 6,
       filler},
      {"long unclosed nick", R"({"memberID":7,"nickName":")" + filler, MemberProbeResult::Ok, 7,
       ""},
      {"long number", R"({"memberID":)" + digits + R"(,"nickName":"n"})", MemberProbeResult::Ok, 0,
       "n"},
      {"long number without a comma", R"({"nickName":"n","memberID":)" + digits,
       MemberProbeResult::Ok, 0, "n"},
      {"long page before the fields", filler + R"({"memberID":8,"nickName":"n"})",
       MemberProbeResult::Ok, 8, "n"},
      {"no member id key", filler, MemberProbeResult::NoMemberId, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedReplyHost host(c.page);
    // Each case gets its own host, and the login page address is pointed at it.
    App().services.affiliate_main = host.Base("/main");
    // The outputs start as 0 and empty, so they match in the NoMemberId case only if nothing was
    // written to them.
    int64_t member_id = 0;
    std::string nickname;
    EXPECT_EQ(ProbeLogInfo(member_id, nickname), c.expected);
    EXPECT_EQ(member_id, c.member_id);
    // Comparing with == and printing the size keeps a failure from dumping 4 MiB of text.
    EXPECT_TRUE(nickname == c.nickname) << nickname.size() << " bytes";
  }
}

}  // namespace
}  // namespace velmora
