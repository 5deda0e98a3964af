// A fresh App() for one service-client test: data and log folders in a
// temporary folder, services pointing at an in-process sandbox, the clock a
// FakeEnv whose local time the sandbox clock follows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_context.h"
#include "common/time_text.h"
#include "platform/fake_env.h"
#include "support/recording_views.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

namespace velmora {

class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(SandboxOptions options = SandboxFixture::DefaultOptions())
      : sandbox_(std::move(options)) {}

  void SetUp() override {
    ResetAppForTest();
    AppContext& app = App();
    app.env = &env_;
    app.data_dir = folder_.path();
    app.log_dir = folder_.path() + "log/";
    app.log = std::make_unique<LogWriter>(app.log_dir, env_);
    app.settings.SetPathAndVersion(app.data_dir);
    app.services = ReadServicesFile(sandbox_.services_file());
    sandbox_.SetClock(DateTimeText(env_.LocalNow()));
  }

  void TearDown() override { ResetAppForTest(); }

  // Signs in as a sandbox account the way a successful login leaves App().
  void SignIn(const SandboxAccount& account) {
    App().user_id = account.user_id;
    App().mobile = account.mobile;
    App().token = "kvd417";
    App().edition = 1;
  }

  // A services value that names a loopback port nobody listens on.
  static std::string DeadHost(const std::string& path) { return "127.0.0.1:1" + path; }

  std::string OutputLog() {
    return ReadFileBytes(App().log_dir + "output_" + TodayText(env_) + ".txt");
  }
  std::string ErrorLog() {
    return ReadFileBytes(App().log_dir + "err_" + TodayText(env_) + ".txt");
  }

  FakeEnv env_;
  TempDir folder_;
  SandboxFixture sandbox_;
};

}  // namespace velmora
