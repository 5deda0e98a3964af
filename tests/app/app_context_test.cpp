/*
 * Tests the process-wide AppContext. App() returns one object, which ResetAppForTest clears.
 * Session and SetSession exchange a whole snapshot even while another thread reads.
 * InitializeAppContext builds the data, temp and log folders, the first log lines, the settings
 * file, the order store and the service addresses, taking folders and files from environment
 * variables.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/fake_env.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(AppContextTest, OneInstanceAndATestReset) {
  // Reset first so values left by earlier tests in the same process do not leak in.
  ResetAppForTest();
  EXPECT_EQ(&App(), &App());
  EXPECT_EQ(App().env, &DefaultEnv());
  EXPECT_STREQ(AppContext::version, "1.29");
  App().user_id = 42;
  ResetAppForTest();
  EXPECT_EQ(App().user_id, 0);
}

// A reader never sees half of one session and half of another.
TEST(AppContextTest, SessionIsReadAndWrittenWhole) {
  AppContext app;
  // Every field carries the same number n, so a snapshot mixing two writes differs from session_of
  // of its own member id.
  auto session_of = [](int n) {
    std::string t = std::to_string(n);
    SessionSnapshot session;
    session.session_key = "key" + t;
    session.taobao_user_id = "uid" + t;
    session.taobao_user_nick = "nick" + t;
    session.session_expire_time = "2024-03-0" + t;
    session.state = SessionState::kAuthorised;
    session.alimama_member_id = n;
    session.alimama_cookie = "cookie" + t;
    return session;
  };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      SessionSnapshot s = app.Session();
      // Member id 0 is skipped; session_of only produces 1 to 9.
      if (s.alimama_member_id != 0 && !(s == session_of(static_cast<int>(s.alimama_member_id)))) {
        ++torn;
      }
    }
  });
  for (int round = 0; round < 20000; ++round) app.SetSession(session_of(1 + round % 9));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // The last round is 19999, and 1 + 19999 % 9 = 1 + 1 = 2, so the final session is number 2.
  EXPECT_EQ(app.Session().session_key, "key" + std::to_string(1 + 19999 % 9));
  EXPECT_EQ(app.session_state(), SessionState::kAuthorised);
}

TEST(AppContextTest, InitializePreparesFoldersLogSettingsStoreAndServices) {
  TempDir dir;
  ScopedEnvVar data("VELMORA_DATA_DIR", dir.File("Velmora"));
  ScopedEnvVar services("VELMORA_SERVICES", dir.File("services.cfg"));
  ScopedEnvVar code_page("VELMORA_CODEPAGE", "UTF-8");
  ASSERT_TRUE(WriteFileBytes(dir.File("services.cfg"), "[services]\norder_api=10.1.1.1:9/v1\n"));
  // The fake clock fixes the day that names the log file and the time stamped on its lines.
  FakeEnv env(LocalTime{2024, 3, 7, 8, 0, 0, 0, 4});
  AppContext app;
  app.env = &env;

  InitializeAppContext(app, "/opt/velmora/velmora");
  EXPECT_EQ(app.data_dir, dir.File("Velmora/"));
  EXPECT_EQ(app.temp_dir, dir.File("Velmora/temp/"));
  EXPECT_EQ(app.log_dir, dir.File("Velmora/log/"));
  EXPECT_EQ(app.command_line, "/opt/velmora/velmora");
  EXPECT_FALSE(app.exe_dir.empty());
  EXPECT_TRUE(std::filesystem::is_directory(app.temp_dir));
  EXPECT_EQ(ReadFileBytes(app.log_dir + "output_2024-03-07.txt"),
            "08:00:00  ======我是一条华丽的分割线=======\r\n\r\n\r\n08:00:00  1.29\r\n");
  EXPECT_EQ(app.settings.path, dir.File("Velmora/config.cfg"));
  EXPECT_EQ(ReadFileBytes(app.settings.path), "[Version]\nver=1.29\n");
  ASSERT_NE(app.order_store, nullptr);
  EXPECT_EQ(app.order_store->db_path, dir.File("Velmora/order.db"));
  EXPECT_EQ(app.services.order_api, "10.1.1.1:9/v1");
  EXPECT_FALSE(IsDebugMode());
}

}  // namespace
}  // namespace velmora
