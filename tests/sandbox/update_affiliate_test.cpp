// The update service with its packages, and the affiliate platform's pages
// through a whole sign-in and authorization.
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "common/sign.h"
#include "sandbox_http.h"

namespace velmora {
namespace {

// Entry names and sizes of a zip, or nothing when it is not one.
std::map<std::string, unsigned long> ZipEntries(const std::string& bytes, const std::string& path) {
  // minizip opens archives by path, so the bytes are written to a file first. A failed write, or
  // bytes minizip cannot open, give an empty map.
  std::map<std::string, unsigned long> entries;
  if (!WriteFileBytes(path, bytes)) return entries;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[512];
    // Names longer than the buffer are cut. Any read error ends the listing with the entries found
    // so far.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    // Directory entries appear with their trailing slash, as skin/ does below.
    entries[name] = static_cast<unsigned long>(info.uncompressed_size);
  }
  unzClose(zip);
  return entries;
}

TEST(SandboxUpdate, OffersANewerVersionAndServesRealPackages) {
  SandboxFixture sandbox;
  TempDir temp;
  const std::string host = sandbox.PrimaryHost();

  // A client already on 1.30 gets status 200, which means no update.
  auto current = Json(GetPage(host, "/velmora?v=1.30&t=12345").body);
  EXPECT_EQ(current["status"].GetInt(), 200);

  auto newer = Json(GetPage(host, "/velmora?v=1.29&t=12345").body);
  ASSERT_TRUE(newer.IsObject());
  // An older client gets 201, with a text naming the new version and a package address on the same
  // host.
  EXPECT_EQ(newer["status"].GetInt(), 201);
  EXPECT_NE(Text(newer, "text").find("1.30"), std::string::npos);
  const std::string url = Text(newer, "downurl");
  // rfind at position 0 is a prefix test.
  ASSERT_EQ(url.rfind("http://" + host + "/velmora/packages/", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - 4), ".zip");

  const auto entries = ZipEntries(GetUrl(url).body, temp.File("p.zip"));
  EXPECT_EQ(entries.count("velmora"), 1u);
  EXPECT_EQ(entries.count("lib/plugins/platforms/README.txt"), 1u);
  EXPECT_EQ(entries.count("skin/"), 1u);
  ASSERT_EQ(entries.count("logs/.keep"), 1u);
  // The empty marker file must be kept, with size 0.
  EXPECT_EQ(entries.at("logs/.keep"), 0u);

  // Each fault changes the package served: an upper-case suffix, a body that is not a zip, an
  // installer, or a zip whose entry name leads out of its folder.
  struct Case {
    const char* fault;
    const char* suffix;
    bool zip;
    const char* entry;
  } cases[] = {
      {"package=ZIP", ".ZIP", true, "velmora"},
      {"package=not-zip", ".zip", false, ""},
      {"package=installer", ".exe", false, ""},
      {"package=hostile", ".zip", true, "../escaped.txt"},
  };
  for (const Case& c : cases) {
    sandbox.Fault(c.fault);
    // Version 1.0 is older than the offered version, so each request gets a package address.
    const std::string package_url = Text(Json(GetPage(host, "/velmora?v=1.0&t=1").body), "downurl");
    EXPECT_EQ(package_url.substr(package_url.size() - 4), c.suffix) << c.fault;
    const Reply package = GetUrl(package_url);
    EXPECT_EQ(package.status, 200) << c.fault;
    const auto listed = ZipEntries(package.body, temp.File("q.zip"));
    // Whether the body is a zip is judged only by minizip listing at least one entry.
    EXPECT_EQ(!listed.empty(), c.zip) << c.fault;
    if (c.zip) {
      EXPECT_EQ(listed.count(c.entry), 1u) << c.fault;
    }
  }

  // The update faults give, in turn, a no-update answer, an update without an address, and a body
  // that is not JSON.
  sandbox.Fault("update=current");
  EXPECT_EQ(Json(GetPage(host, "/velmora?v=1.0&t=1").body)["status"].GetInt(), 200);
  sandbox.Fault("update=no-downurl");
  auto no_url = Json(GetPage(host, "/velmora?v=1.0&t=1").body);
  EXPECT_EQ(no_url["status"].GetInt(), 201);
  EXPECT_FALSE(no_url.HasMember("downurl"));
  sandbox.Fault("update=not-json");
  EXPECT_FALSE(Json(GetPage(host, "/velmora?v=1.0&t=1").body).IsObject());
}

// Each test gets its own sandbox, and SignIn and Probe act on its primary host.
class SandboxAffiliate : public ::testing::Test {
 protected:
  // Signs in on the mini login page; returns the Cookie header value.
  std::string SignIn(const std::string& name, const std::string& password) {
    const std::string back =
        "http://" + sandbox_.PrimaryHost() + "/taobao/member/taobaoke/login.htm?is_login=1";
    // The login form is fetched first and must show a form before the credentials are posted.
    const Reply form = GetPage(
        sandbox_.PrimaryHost(),
        "/taobao/member/login.jhtml?style=mini&redirectURL=" + std::string("http%3A%2F%2F") +
            sandbox_.PrimaryHost() + "%2Fmember%2Ftaobaoke%2Flogin.htm%3Fis_login%3d1");
    EXPECT_NE(form.body.find("<form"), std::string::npos);
    const Reply done = PostForm(
        sandbox_.PrimaryHost(), "/taobao/member/login.jhtml",
        fmt::format("TPL_username={}&TPL_password={}&redirectURL={}", name, password, back));
    std::string cookies;
    // Each Set-Cookie header is cut at its first semicolon, and the parts are joined with "; ",
    // the form a Cookie request header takes. A refused sign-in sets none and returns an empty
    // text.
    for (const auto& [header, value] : done.headers) {
      if (header != "Set-Cookie") continue;
      if (!cookies.empty()) cookies += "; ";
      cookies += value.substr(0, value.find(';'));
    }
    // Only a redirect is checked for going back to the given return address.
    if (done.status == 302) {
      EXPECT_EQ(done.location, back);
    }
    return cookies;
  }
  Reply Probe(const std::string& path, const std::string& cookies) {
    // Every probe claims to come from the affiliate home page. The Cookie header is sent only when
    // there are cookies.
    httplib::Headers headers = {
        {"Referer", "http://" + sandbox_.PrimaryHost() + "/alimama/index.htm"}};
    if (!cookies.empty()) headers.emplace("Cookie", cookies);
    return GetPage(sandbox_.PrimaryHost(), path, headers);
  }

  SandboxFixture sandbox_;
};

TEST_F(SandboxAffiliate, MemberPagesAfterSignIn) {
  EXPECT_EQ(SignIn("tb_xinghe", "wrong"), "");
  const std::string cookies = SignIn("tb_xinghe", "demo123");
  // The token cookie marks a session that the member pages accept.
  ASSERT_NE(cookies.find("_tb_token_="), std::string::npos);

  auto pub = Json(Probe("/pub-alimama/common/getUnionPubContextInfo.json", cookies).body);
  ASSERT_TRUE(pub.IsObject());
  EXPECT_EQ(pub["data"]["memberid"].GetInt64(), 1001234567);
  EXPECT_EQ(Text(pub["data"], "mmNick"), "星河优选旗舰");
  const Reply log_info = Probe("/alimama/getLogInfo.htm?callback=__jp0", cookies);
  // The answer is JSONP: the callback name and an opening parenthesis at the very start.
  EXPECT_EQ(log_info.body.rfind("__jp0(", 0), 0u);
  EXPECT_NE(log_info.body.find("\"memberID\":1001234567,"), std::string::npos) << log_info.body;
  EXPECT_NE(log_info.body.find("\"nickName\":\"\\u661F\\u6CB3"), std::string::npos)
      << log_info.body;

  // Without the cookies the platform says nobody is logged in.
  EXPECT_NE(
      Probe("/pub-alimama/common/getUnionPubContextInfo.json", "").body.find("\"noLogin\":true"),
      std::string::npos);
  EXPECT_NE(Probe("/alimama/getLogInfo.htm?callback=__jp0", "").body.find("\"success\":false"),
            std::string::npos);
  // Without cookies, the home page embeds the login frame.
  EXPECT_NE(Probe("/alimama/index.htm", "").body.find("taobaoLoginIfr"), std::string::npos);

  // The login's return page leads on to the affiliate home, with or without
  // the login base path in front of it.
  for (const char* back :
       {"/taobao/member/taobaoke/login.htm?is_login=1", "/member/taobaoke/login.htm?is_login=1"}) {
    // Both return paths must redirect to the affiliate home on the primary host.
    const Reply r = Probe(back, cookies);
    EXPECT_EQ(r.location, "http://" + sandbox_.PrimaryHost() + "/alimama/index.htm") << back;
  }
  EXPECT_NE(Probe("/alimama/index.htm", cookies).body.find("星河优选旗舰"), std::string::npos);
}

TEST_F(SandboxAffiliate, DenyLimitBusyAndMissingMember) {
  const std::string cookies = SignIn("tb_qingku", "demo123");
  const std::string pub = "/pub-alimama/common/getUnionPubContextInfo.json";
  // Each member fault stays in force until the next one is set, and the same cookies are probed
  // every time.
  sandbox_.Fault("member=deny");
  Reply r = Probe(pub, cookies);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "http://" + sandbox_.PrimaryHost() + "/sec-alimama/deny.html");
  // The deny page it points to must itself load.
  EXPECT_EQ(GetUrl(r.location).status, 200);
  sandbox_.Fault("member=limit");
  r = Probe("/alimama/getLogInfo.htm?callback=__jp0", cookies);
  EXPECT_EQ(r.location,
            "http://" + sandbox_.PrimaryHost() + "/media-alimama/user/limit_status.htm");
  sandbox_.Fault("member=busy");
  // The busy fault answers with a message body instead of member data.
  EXPECT_NE(Probe(pub, cookies).body.find("我们就算忙到挂水也要让你进去"), std::string::npos);
  sandbox_.Fault("member=no-member");
  auto doc = Json(Probe(pub, cookies).body);
  // With no member, data is still an object, only without the member id, and the JSONP reply has
  // no memberID.
  EXPECT_TRUE(doc["data"].IsObject());
  EXPECT_FALSE(doc["data"].HasMember("memberid"));
  EXPECT_EQ(Probe("/alimama/getLogInfo.htm?callback=__jp0", cookies).body.find("memberID"),
            std::string::npos);
  sandbox_.Fault("member=not-logged-in");
  // This fault says nobody is logged in even though valid cookies are sent.
  EXPECT_NE(Probe(pub, cookies).body.find("\"noLogin\":true"), std::string::npos);
}

TEST_F(SandboxAffiliate, AuthorizeRedirectsToTheSignedCreateAndSucceeds) {
  const std::string cookies = SignIn("tb_newbie", "demo123");
  const int64_t user = kUnauthorisedUser.user_id;
  const int64_t t = 1778000000;
  const std::string create = fmt::format("{}/tb-session/create/{}/{}/{}/{}", sandbox_.PrimaryHost(),
                                         user, 0, t, AuthorizeLinkSign(user, t));
  const std::string authorize =
      "/oauth/authorize?response_type=code&client_id=velmora&redirect_uri=" + create;

  // Not signed in: off to the login page, which comes back here.
  Reply r = Probe(authorize, "");
  EXPECT_EQ(r.status, 302);
  // Without cookies, the authorize page sends the user to the login page.
  EXPECT_NE(r.location.find("/taobao/member/login.jhtml"), std::string::npos);

  // Signed in but not yet approved, the user gets a form to approve.
  r = Probe(authorize, cookies);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<form"), std::string::npos);
  // A client id other than velmora is refused.
  EXPECT_EQ(
      Probe("/oauth/authorize?response_type=code&client_id=other&redirect_uri=" + create, cookies)
          .status,
      400);

  // Approving: a code on the redirect address, then the service's success page.
  httplib::Headers headers = {{"Cookie", cookies}};
  // Approval is a POST with the cookies, built by hand because Probe only sends GETs.
  const Reply approved = ToReply(ClientFor(sandbox_.PrimaryHost())
                                     .Post(authorize.c_str(), headers, "redirect_uri=" + create,
                                           "application/x-www-form-urlencoded"));
  ASSERT_EQ(approved.status, 302);
  ASSERT_EQ(approved.location.rfind("http://" + create + "?code=", 0), 0u) << approved.location;
  // Following the code creates the session and sends the user on to the success page.
  const Reply created = GetUrl(approved.location);
  EXPECT_EQ(created.status, 302);
  EXPECT_EQ(created.location, "http://" + sandbox_.PrimaryHost() + "/tb-session/success");
  EXPECT_EQ(GetUrl(created.location).status, 200);

  const auto session = sandbox_.sandbox().accounts().SessionOfUser(user);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->alimama_member_id, 1005550111);  // the platform's, as the link carried 0
  // The stored session key must also resolve to a member.
  EXPECT_TRUE(sandbox_.sandbox().accounts().MemberOfKey(session->session_key));
  // Approved once, the page sends the user straight back with a new code.
  const Reply again = Probe(authorize, cookies);
  EXPECT_EQ(again.status, 302);
  EXPECT_EQ(again.location.rfind("http://" + create + "?code=", 0), 0u) << again.location;
  // Each redirect carries a new code.
  EXPECT_NE(again.location, approved.location);

  // A code is good once; a wrong sign never.
  EXPECT_EQ(GetUrl(approved.location).status, 400);
  // A sign made for t + 1 does not match the time t in the path, so the request gets 403.
  EXPECT_EQ(GetUrl(fmt::format("http://{}/tb-session/create/{}/0/{}/{}?code=x",
                               sandbox_.PrimaryHost(), user, t, AuthorizeLinkSign(user, t + 1)))
                .status,
            403);
}

}  // namespace
}  // namespace velmora
