// The session loop in virtual time: at once, then every 3 minutes until a
// session is held, sooner when woken, and out on the stop event.
#include "sync/session_loop.h"
#include "app/app_context.h"
#include "sync_harness.h"

namespace velmora {
namespace {

class SessionLoopTest : public SyncHarness {
 protected:
  // The demo account that holds no affiliate session yet.
  const char* Mobile() const override { return "13800000002"; }
  bool NeedsSession() const override { return false; }

  int Queries(uint64_t after) const {
    int count = 0;
    for (const RecordedRequest& request : sandbox_->Requests(after)) {
      if (request.path.find("/tb-session/query") != std::string::npos) ++count;
    }
    return count;
  }
};

TEST_F(SessionLoopTest, QueriesUntilASessionIsHeldThenOnlyWaits) {
  std::unique_ptr<Event> session_event = env_->NewEvent(false, false);
  std::unique_ptr<Event> stop = env_->NewEvent(true, false);
  uint64_t mark = LastRequestSeq();
  StartOnEnv([&] { SessionLoop(*session_event, *stop); });
  EXPECT_EQ(Queries(mark), 1);
  EXPECT_EQ(App().session_state(), SessionState::kNotAuthorised);

  env_->Advance(kSessionRetryMs - 1);
  EXPECT_EQ(Queries(mark), 1);
  env_->Advance(1);
  EXPECT_EQ(Queries(mark), 2);

  // The service now holds a session; the event wakes the loop at once.
  AffiliateSession session;
  session.session_key = "granted-by-test";
  session.alimama_member_id = 777;
  sandbox_->accounts().StoreSession(10002, session);
  session_event->Set();
  env_->WaitUntilIdle();
  EXPECT_EQ(Queries(mark), 3);
  EXPECT_EQ(App().session_state(), SessionState::kAuthorised);

  env_->Advance(10 * kSessionRetryMs);
  EXPECT_EQ(Queries(mark), 3);

  StopSessionLoop(*session_event, *stop);
  env_->SetAutoAdvance(true);
  for (std::thread& thread : threads_) env_->JoinThread(thread);
  threads_.clear();
}

}  // namespace
}  // namespace velmora
