// The service clients' reply readers, fed through a real HTTP exchange with
// a loopback server that answers every request with the fuzz input: the
// login, the session query and store (the OAuth service), the upload, the
// update check and the affiliate member probes (JSON and JSONP pages). The
// first byte picks the client; the rest is the reply body.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/log_sink.h"
#include "app/login_view.h"
#include "app/progress_view.h"
#include "app/prompter.h"
#include "net/account_client.h"
#include "net/member_probes.h"
#include "net/order_upload.h"
#include "net/session_client.h"
#include "platform/fake_env.h"
#include "updater/updater.h"

namespace {

using namespace velmora;

std::mutex g_mutex;
std::string g_reply;
std::string g_host;  // "127.0.0.1:PORT"
FakeEnv* g_env = nullptr;

class QuietLoginView : public LoginView {
 public:
  void SetLoginEnabled(bool) override {}
  void SetTips(const std::string&) override {}
  void Close(int) override {}
};

class QuietPrompter : public Prompter {
 public:
  void Warning(const std::string&, const std::string&) override {}
  void Information(const std::string&, const std::string&) override {}
  bool Question(const std::string&, const std::string&) override { return false; }
};

class QuietLogSink : public LogSink {
 public:
  void AddLogLine(const std::string&) override {}
};

class QuietProgressView : public ProgressView {
 public:
  void SetTipsText(const std::string&) override {}
  void SetTipsColor(uint32_t) override {}
  void SetButtonText(const std::string&) override {}
  void SetButtonEnabled(bool) override {}
  void SetProgress(int) override {}
  void AppendLog(const std::string&) override {}
  void OpenInstaller(const std::string&) override {}
};

void StartServer() {
  static httplib::Server server;
  auto answer = [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(g_mutex);
    res.set_content(g_reply, "application/json");
  };
  server.Get(".*", answer);
  server.Post(".*", answer);
  const int port = server.bind_to_any_port("127.0.0.1");
  g_host = "127.0.0.1:" + std::to_string(port);
  std::thread([] { server.listen_after_bind(); }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartServer();
  static FakeEnv env;
  g_env = &env;
  AppContext& app = App();
  app.env = &env;
  app.data_dir = "/tmp/velmora-fuzz-replies/";
  // A folder that cannot be made: log lines go nowhere, at no cost.
  app.log_dir = "/proc/velmora-fuzz/log/";
  app.log = std::make_unique<LogWriter>(app.log_dir, env);
  app.settings.SetPathAndVersion(app.data_dir);
  for (std::string* base :
       {&app.services.account_api, &app.services.oauth_service, &app.services.upload_api,
        &app.services.upload_api_backup, &app.services.affiliate_main,
        &app.services.affiliate_publisher, &app.services.update_service}) {
    *base = g_host;
  }
  app.user_id = 10001;
  app.token = "t";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  {
    std::lock_guard lock(g_mutex);
    g_reply.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  AppContext& app = App();
  switch (data[0] % 6) {
    case 0: {
      QuietLoginView view;
      QuietPrompter prompter;
      RunLoginAttempt(view, prompter, {"13800000001", "demo123", false});
      break;
    }
    case 1:
      QuerySessionByUser();
      break;
    case 2:
      UpdateSession(7, "key", "1", "nick", "2030-01-01 00:00:00");
      break;
    case 3: {
      QuietLogSink log;
      UploadOrders(log, "[]");
      break;
    }
    case 4: {
      int64_t member_id = 0;
      std::string nickname;
      ProbeUnionPubContext(member_id, nickname);
      ProbeLogInfo(member_id, nickname);
      break;
    }
    case 5: {
      QuietProgressView view;
      UpdaterSettings settings;
      settings.program_folder = settings.temp_folder = "/tmp/velmora-fuzz-replies/";
      settings.update_service = g_host;
      Updater updater(*g_env, view, settings);
      updater.CheckForUpdate();
      break;
    }
  }
  app.user_id = 10001;  // a login reply may have changed the account
  app.token = "t";
  return 0;
}
