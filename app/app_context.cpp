/*
 * Holds the single process-wide AppContext, guards its session snapshot with one mutex, and fills
 * the context in at start-up. Holder keeps the instance behind a heap pointer that is never freed,
 * App hands out a reference to it, and ResetAppForTest swaps it for a fresh one.
 * InitializeAppContext is meant to run before worker threads use App(): it derives the folders
 * from the data folder, then creates the log, loads settings, opens the order store and reads the
 * endpoints.
 */
#include "app/app_context.h"

#include "platform/folders.h"

namespace velmora {

namespace {

std::unique_ptr<AppContext>& Holder() {
  // Never destroyed: worker threads may still use it while the process ends.
  static auto* holder = new std::unique_ptr<AppContext>(std::make_unique<AppContext>());
  return *holder;
}

}  // namespace

SessionSnapshot AppContext::Session() const {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return session_;
}

void AppContext::SetSession(const SessionSnapshot& session) {
  std::lock_guard<std::mutex> lock(session_mutex_);
  session_ = session;
}

SessionState AppContext::session_state() const {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return session_.state;
}

void AppContext::set_session_state(SessionState state) {
  std::lock_guard<std::mutex> lock(session_mutex_);
  session_.state = state;
}

AppContext& App() { return *Holder(); }

// The old instance is destroyed here, so any reference taken from App() earlier dangles
// afterwards.
void ResetAppForTest() { Holder() = std::make_unique<AppContext>(); }

void InitializeAppContext(AppContext& app, const std::string& command_line) {
  app.data_dir = UserDataFolder();
  if (!FolderExists(app.data_dir)) CreateFolders(app.data_dir);
  app.exe_dir = ExecutableFolder();
  // Both subfolders are plain concatenations, so they rely on data_dir already ending with '/'.
  app.temp_dir = app.data_dir + "temp/";
  app.log_dir = app.data_dir + "log/";
  app.command_line = command_line;
  SetCommandLine(command_line);
  app.EditSession([](SessionSnapshot& session) { session.alimama_member_id = 0; });
  // The temp folder is made only after the data folder above has been made, because it sits inside
  // it.
  if (!FolderExists(app.temp_dir)) CreateFolders(app.temp_dir);

  // The log reads its clock from app.env, so a test's FakeEnv must be installed before this call.
  app.log = std::make_unique<LogWriter>(app.log_dir, *app.env);
  app.log->WriteOutput("======我是一条华丽的分割线=======\r\n\r\n");
  app.log->WriteOutput(AppContext::version);

  app.settings.SetPathAndVersion(app.data_dir);
  app.settings.Load();

  app.order_store = std::make_unique<OrderTable>(app.data_dir + "order.db");
  app.services = LoadServiceEndpoints(app.data_dir, app.exe_dir);
}

}  // namespace velmora
