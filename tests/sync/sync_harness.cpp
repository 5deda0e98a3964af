/*
 * Sets up and tears down the sync test fixture: a sandbox whose clock is pinned to a quiet moment,
 * environment variables pointing the app at temporary data, a temporary registry and the sandbox's
 * services file, a FakeEnv at that same moment, a signed-in app and a SyncControl. Helpers run
 * engine code on FakeEnv threads and stop them through StopSync. Others read back the partner
 * system's latest lines, the local order table, generated line ids and recorded uploads, all keyed
 * by (order_no, item_id). Teardown joins threads before it destroys the control, then the sandbox,
 * then resets the app.
 */
#include "sync_harness.h"

#include <algorithm>

#include "app/app_context.h"
#include "net/account_client.h"
#include "net/session_client.h"
#include "sandbox/partner_store.h"
#include "sandbox/wire.h"

namespace velmora {

namespace {

// A moment after `near` - 6 h at which the member's history stands still for
// `gap` seconds: no line is created, paid, settled or invalidated. Pinning
// both clocks there makes every run of a test see the same lines in the same
// states, however long the test takes in real time.
int64_t QuietMoment(const OrderGenerator& generator, int64_t member, int64_t near, int64_t gap) {
  // Collects every nonzero event time of the member's lines in the windows from 25 days before
  // `near` to one day after it, so later events of lines created well before `near` are counted
  // too.
  std::vector<int64_t> events;
  int64_t window = OrderGenerator::kWindowSeconds;
  for (int64_t index = (near - 25 * 86400) / window; index <= (near + 86400) / window; ++index) {
    for (const GeneratedLine& line : generator.Window(member, index)) {
      for (int64_t t : {line.create_time, line.succeed_time, line.settle_time, line.invalid_time}) {
        if (t != 0) events.push_back(t);
      }
    }
  }
  std::sort(events.begin(), events.end());
  // Picks the first event at or after near - 6 h that is followed by a gap longer than `gap`, and
  // returns one second after it. With events at t and t + 200 and a gap of 90, this returns t + 1.
  // If there is no such pair, it falls back to `near`.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    if (events[i] >= near - 6 * 3600 && events[i + 1] - events[i] > gap) return events[i] + 1;
  }
  return near;
}

}  // namespace

void SyncHarness::SetUp() {
  ResetAppForTest();
  SandboxOptions options = SandboxFixture::DefaultOptions();
  options.daily_lines = DailyLines();
  fixture_ = std::make_unique<SandboxFixture>(options);
  sandbox_ = &fixture_->sandbox();
  // Client and sandbox start at one fixed, quiet moment (see QuietMoment).
  std::optional<AffiliateSession> session = sandbox_->accounts().SessionOfUser(kUserId);
  ASSERT_TRUE(session.has_value());
  // Asks for a stretch of more than 90 seconds with no line events, starting near the given local
  // time.
  start_unix_ = QuietMoment(sandbox_->generator(), session->alimama_member_id,
                            UnixFromLocalTime(LocalTime{2026, 5, 20, 14, 0, 0, 0, 3}), 90);
  // The FakeEnv below starts at the same Unix moment, so the client and the sandbox agree on the
  // time.
  sandbox_->clock().Set(start_unix_);

  // These are set before InitializeAppContext so the app finds the temporary folder, the registry
  // and the sandbox's services.
  data_var_ = std::make_unique<ScopedEnvVar>("VELMORA_DATA_DIR", dir_.File("data/"));
  services_var_ = std::make_unique<ScopedEnvVar>("VELMORA_SERVICES", fixture_->services_file());
  registry_var_ = std::make_unique<ScopedEnvVar>("VELMORA_REGISTRY_FILE", dir_.File("registry"));

  env_ = std::make_unique<FakeEnv>(LocalTimeFromUnix(start_unix_));
  AppContext& app = App();
  app.env = env_.get();
  InitializeAppContext(app, "velmora-test");

  RecordingLoginView view;
  RecordingPrompter prompter;
  ASSERT_TRUE(RunLoginAttempt(view, prompter, LoginInput{Mobile(), kPassword, false}));
  log_.set_env(env_.get());
  control_ = std::make_unique<SyncControl>(*env_, log_);
  // Subclasses whose account holds no session stop here, signed in but not authorised.
  if (!NeedsSession()) return;
  RefreshSession();
  ASSERT_EQ(app.session_state(), SessionState::kAuthorised);
  ASSERT_NE(app.Session().alimama_member_id, 0);
}

void SyncHarness::TearDown() {
  // Threads are stopped and joined first, because they use the control, the sandbox and the app
  // that are destroyed below.
  FinishThreads();
  // The engine's own account of what happened, for a failure's reader.
  if (HasFailure()) {
    for (const std::string& line : log_.Lines()) std::printf("log: %s\n", line.c_str());
  }
  control_.reset();
  fixture_.reset();
  ResetAppForTest();
}

void SyncHarness::StartOnEnv(std::function<void()> fn) {
  // With auto-advance off, the clock stays still while the new thread runs up to its first wait.
  env_->SetAutoAdvance(false);
  threads_.push_back(env_->StartThread(std::move(fn)));
  env_->WaitUntilIdle();
}

void SyncHarness::AdvanceUntil(const std::function<bool()>& done, uint64_t limit_ms) {
  uint64_t start = env_->ElapsedMs();
  while (!done()) {
    // The ASSERT returns only from this helper when the limit is reached; the calling test goes on
    // with the failure recorded.
    ASSERT_LT(env_->ElapsedMs() - start, limit_ms) << "still not done";
    env_->Advance(10);
  }
}

void SyncHarness::FinishThreads() {
  // Does nothing if no thread was started, or if the control is already gone.
  if (threads_.empty() || !control_) return;
  StopSync(*control_);
  // Auto-advance is turned back on so that the threads' timed waits can elapse and the threads can
  // reach their exit after StopSync.
  env_->SetAutoAdvance(true);
  for (std::thread& thread : threads_) env_->JoinThread(thread);
  threads_.clear();
}

LineStates SyncHarness::PartnerStates() const {
  LineStates states;
  for (const PartnerLine& line : sandbox_->partner().Latest(kUserId)) {
    states[{line.order_no, line.item_id}] = line.pay_status;
  }
  return states;
}

std::map<std::pair<std::string, std::string>, int> SyncHarness::PartnerVersionCounts() const {
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const PartnerLine& line : sandbox_->partner().Latest(kUserId)) {
    // Stores the version field of each latest line, keyed by its identity.
    counts[{line.order_no, line.item_id}] = line.version;
  }
  return counts;
}

std::vector<OrderRecord> SyncHarness::LocalLines() const {
  std::vector<OrderRecord> lines;
  // The time range is wide enough to take in every stored line of the account.
  App().order_store->SelectDataFromDB(kUserId, lines, "1970-01-01 00:00:00", "2100-01-01 00:00:00");
  return lines;
}

LineStates SyncHarness::LocalStates() const {
  LineStates states;
  for (const OrderRecord& line : LocalLines()) {
    states[{line.order_no, line.item_id}] = line.pay_status;
  }
  return states;
}

std::set<std::pair<std::string, std::string>> SyncHarness::GeneratedIds(int64_t from,
                                                                        int64_t to) const {
  const OrderGenerator& generator = sandbox_->generator();
  int64_t member = App().Session().alimama_member_id;
  int64_t now = sandbox_->clock().Now();
  std::set<std::pair<std::string, std::string>> ids;
  int64_t window = OrderGenerator::kWindowSeconds;
  // Starts one window early and lets the create-time test below drop every line outside [from,
  // to). The loop stops once a window begins at or after `to`.
  for (int64_t index = from / window - 1; index * window < to; ++index) {
    for (const GeneratedLine& line : generator.Window(member, index)) {
      // Lines whose create time is still ahead of the sandbox's clock do not exist yet, so they
      // are skipped.
      if (line.create_time < from || line.create_time >= to || line.create_time > now) continue;
      ids.emplace(std::to_string(line.order_no),
                  std::to_string(generator.Catalogue()[line.item].item_id));
    }
  }
  return ids;
}

std::set<std::pair<std::string, std::string>> SyncHarness::Ids(const LineStates& states) {
  std::set<std::pair<std::string, std::string>> ids;
  for (const auto& [id, state] : states) ids.insert(id);
  return ids;
}

uint64_t SyncHarness::LastRequestSeq() const {
  std::vector<RecordedRequest> requests = sandbox_->Requests();
  // Returns 0 when nothing has been recorded, so Requests(0) covers every request.
  return requests.empty() ? 0 : requests.back().seq;
}

std::vector<std::vector<std::pair<std::string, std::string>>> SyncHarness::UploadsAfter(
    uint64_t after_seq) const {
  std::vector<std::vector<std::pair<std::string, std::string>>> uploads;
  for (const RecordedRequest& request : sandbox_->Requests(after_seq)) {
    if (request.path.find("/upload") == std::string::npos) continue;
    std::optional<std::string> orders = FormValue(ParseForm(request.body), "orders");
    std::vector<PartnerLine> lines;
    std::string error;
    // A missing or unparsable "orders" field records a test failure and skips that request, but
    // the rest are still collected.
    if (!orders || !ParseUploadedOrders(*orders, &lines, &error)) {
      ADD_FAILURE() << "unreadable upload: " << error;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> ids;
    for (const PartnerLine& line : lines) ids.emplace_back(line.order_no, line.item_id);
    uploads.push_back(std::move(ids));
  }
  return uploads;
}

}  // namespace velmora
