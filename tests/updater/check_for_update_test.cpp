/*
 * Tests the updater's update check against a local fake service. Each test sets the reply the fake
 * server gives, builds an Updater over the fixture's environment, a recording progress view and
 * settings, then reads back the tips, button states, download address and the request the server
 * saw. Initialize takes the command line and checks during the call, CheckForUpdate checks alone,
 * and OnStartUpdateClick checks on a click. The last test reads default settings from a services
 * file named by an environment variable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/recording_views.h"
#include "support/temp_dir.h"
#include "test_util.h"
#include "updater/update_client.h"
#include "updater/updater.h"
#include "updater_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The tips are compared as whole strings, so any change to the updater's wording fails these
// tests.
constexpr char kNetworkError[] = "网络错误，无法连接Karvo服务器，请稍候再试！";
constexpr char kJsonError[] = "网络错误，查询更新返回Json数据异常，请稍候再试！";
constexpr char kUpToDate[] = "当前版本已经是最新的了！";
constexpr char kNoInfo[] = "服务器返回数据未包含任何更新信息，请稍候再试！";

// Writes program/config.cfg in the CRLF ini form; in the request test the command line's ver still
// decides the v parameter.
class CheckForUpdateTest : public UpdaterFixture {
 protected:
  void WriteInstalledVersion(const std::string& version) {
    ASSERT_TRUE(
        WriteFileBytes(dir_.File("program/config.cfg"), "[Version]\r\nver=" + version + "\r\n"));
  }
};

// The service replies that velmora-sandbox does not give (its own replies
// are in sandbox_update_test.cpp).
TEST_F(CheckForUpdateTest, OddRepliesOfTheService) {
  // One row per odd reply: the HTTP status and body the fake server sends, and the tip the view
  // must end on.
  struct Case {
    const char* name;
    int http_status;
    const char* body;
    const char* tips;
  } cases[] = {
      {"no status", 200, R"({"text":"x","downurl":"y"})", kJsonError},
      {"status as text", 200, R"({"status":"201","text":"x","downurl":"y"})", kJsonError},
      {"array", 200, R"([201])", kJsonError},
      {"new without text", 200, R"({"status":201,"downurl":"y"})", kNoInfo},
      {"other status", 200, R"({"status":500})", "正在检测是否有更新版本..."},
      {"http error, json body", 500, R"({"status":200})", kUpToDate},
  };
  // Each row gets a fresh view and updater, so tips and button texts never carry over between
  // rows. Every row must fail the check, start with the checking tip, leave no download address
  // and press no button. A 500 reply whose body says status 200 still ends as up to date, so the
  // body decides; a status outside those handled leaves the first tip as the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetCheckReply(c.http_status, c.body);
    RecordingProgressView view;
    Updater updater(env_, view, Settings());
    EXPECT_FALSE(updater.CheckForUpdate());
    EXPECT_EQ(view.Tips().front(), "正在检测是否有更新版本...");
    EXPECT_EQ(view.LastTips(), c.tips);
    EXPECT_TRUE(updater.download_url().empty());
    EXPECT_TRUE(view.ButtonTexts().empty());
  }
}

// The v parameter is 1.29 from the command line, not the 1.20 in config.cfg, and t is the fake
// environment's tick count. The headers are compared whole, and no cookie or referer is sent.
TEST_F(CheckForUpdateTest, AsksWithVersionTickAndTheBrowserHeaders) {
  server_.SetCheckReply(200, R"({"status":200})");
  WriteInstalledVersion("1.20");
  Updater updater(env_, view_, Settings());
  // An up-to-date reply makes Initialize return false, but the request has been made by then.
  ASSERT_TRUE(updater.Initialize("/opt/velmora/velmora-update ver=1.29&auto=1") == false);

  httplib::Request request = server_.last_check();
  EXPECT_EQ(request.path, "/velmora");
  EXPECT_EQ(request.get_param_value("v"), "1.29");
  EXPECT_EQ(request.get_param_value("t"), std::to_string(env_.TickCount()));
  EXPECT_EQ(request.get_header_value("User-Agent"), kUpdateUserAgent);
  EXPECT_EQ(request.get_header_value("Accept"), "text/html, */*");
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(request.has_header("Cookie"));
  EXPECT_FALSE(request.has_header("Referer"));
}

// UnusedPort gives a port nothing listens on, so the connection itself fails.
TEST_F(CheckForUpdateTest, UnreachableServiceIsANetworkErrorThatKeepsTheWindow) {
  UpdaterSettings settings = Settings();
  settings.update_service = "127.0.0.1:" + std::to_string(UnusedPort());
  Updater updater(env_, view_, settings);
  // Started by the main program, the window stays so the tip is seen.
  EXPECT_TRUE(updater.Initialize("velmora-update ver=1.29&auto=1"));
  EXPECT_EQ(view_.LastTips(), kNetworkError);
  EXPECT_TRUE(updater.download_url().empty());
}

// The body is the JSON around 4000 characters of text. A cap one byte under its size turns the
// check into a network error, and the same reply passes with 1000 bytes to spare.
TEST_F(CheckForUpdateTest, ReplyPastTheSizeCapIsANetworkError) {
  const std::string reply = R"({"status":201,"downurl":"http://127.0.0.1/u.zip","text":")" +
                            std::string(4000, 'x') + R"("})";
  server_.SetCheckReply(200, reply);
  UpdaterSettings settings = Settings();
  settings.client.max_response_bytes = reply.size() - 1;
  Updater capped(env_, view_, settings);
  EXPECT_FALSE(capped.CheckForUpdate());
  EXPECT_EQ(view_.LastTips(), kNetworkError);

  RecordingProgressView view;
  settings.client.max_response_bytes = reply.size() + 1000;  // headers count separately
  Updater roomy(env_, view, settings);
  EXPECT_TRUE(roomy.CheckForUpdate());
}

// A 201 reply without downurl: the click disables the button once and never enables it again, the
// server sees one check, and no download address is kept.
TEST_F(CheckForUpdateTest, ClickChecksOnceAndDisablesTheButtonForGood) {
  server_.SetCheckReply(200, R"({"status":201,"text":"1.30"})");
  Updater updater(env_, view_, Settings());
  ASSERT_TRUE(updater.Initialize("velmora-update"));
  updater.OnStartUpdateClick();
  EXPECT_EQ(view_.ButtonEnabled(), std::vector<bool>{false});
  EXPECT_EQ(view_.LastTips(), kNoInfo);
  EXPECT_EQ(server_.checks(), 1);
  EXPECT_TRUE(updater.download_url().empty());
  updater.WaitForInstall();  // nothing was started
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Service address, TLS flag and download page come from the file in VELMORA_SERVICES. Temp and
// socket folders both come from TMPDIR with a trailing slash, and the program folder is the
// running executable's own folder.
TEST(DefaultUpdaterSettingsTest, ComeFromThisMachineAndTheServicesFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("services.cfg"),
                             "[services]\nupdate_service=https://updates.example:8443/base\n"
                             "partner_site=partner.example/download\n"
                             "tls_verify=0\n"));
  ScopedEnvVar services("VELMORA_SERVICES", dir.File("services.cfg"));
  ScopedEnvVar temp("TMPDIR", dir.File("tmp"));
  UpdaterSettings settings = DefaultUpdaterSettings();
  EXPECT_EQ(settings.update_service, "https://updates.example:8443/base");
  EXPECT_FALSE(settings.client.tls_verify);
  EXPECT_EQ(settings.temp_folder, dir.File("tmp/"));
  EXPECT_EQ(settings.socket_folder, dir.File("tmp/"));
  EXPECT_EQ(settings.download_page, "partner.example/download");
  EXPECT_EQ(settings.program_folder, fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

}  // namespace
}  // namespace velmora
