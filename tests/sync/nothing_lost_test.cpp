// Nothing is lost when uploads fail: a batch is stored locally only after the
// partner system accepted it, so the local table never holds a line the
// partner system lacks, and repeated back-fills converge.
#include <regex>

#include "common/time_text.h"
#include "sync/backfill.h"
#include "sync_harness.h"

namespace velmora {
namespace {

class NothingLostTest : public SyncHarness {
 protected:
  int DailyLines() const override { return 1500; }
};

TEST_F(NothingLostTest, RepeatedBackfillsConvergeWhileHostsFailAtARate) {
  SandboxFaults faults = sandbox_->faults();
  faults.error_rate = 0.3;
  ASSERT_TRUE(sandbox_->SetFaults(faults));

  bool converged = false;
  for (int run = 1; run <= 20 && !converged; ++run) {
    SCOPED_TRACE(run);
    log_.Clear();
    SyncDateRange(*control_, 0);

    // The invariant: whatever is stored locally, the partner system holds
    // with the same state.
    LineStates partner = PartnerStates();
    for (const auto& [id, state] : LocalStates()) {
      auto held = partner.find(id);
      ASSERT_NE(held, partner.end()) << id.first << "/" << id.second << " stored, never accepted";
      ASSERT_EQ(held->second, state);
    }

    // Converged: every line of the range this run asked for is upstream and
    // stored.
    std::vector<std::string> range = log_.Matching("准备获取 ");
    ASSERT_EQ(range.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(range[0], m, std::regex("准备获取 (.{19})到(.{19}) ")));
    int64_t from = ParseTime(m[1].str());
    int64_t to = from + ((ParseTime(m[2].str()) - from) / 1200 + 1) * 1200;
    std::set<std::pair<std::string, std::string>> expected = GeneratedIds(from, to);
    std::set<std::pair<std::string, std::string>> held = Ids(partner);
    std::set<std::pair<std::string, std::string>> stored = Ids(LocalStates());
    converged = std::includes(held.begin(), held.end(), expected.begin(), expected.end()) &&
                std::includes(stored.begin(), stored.end(), expected.begin(), expected.end());
  }
  EXPECT_TRUE(converged);
  EXPECT_GT(control_->failed_batches, 0) << "the fault rate never hit an upload";
}

}  // namespace
}  // namespace velmora
