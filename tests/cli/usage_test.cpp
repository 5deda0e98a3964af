// velmora-sync's command line: every malformed call exits 2 with the reason
// and the usage text, before anything is started or written.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(CliUsageTest, MalformedCallsExitTwo) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sync"},
      {"backfill"},
      {"backfill", "30"},
      {"report", "2024-03-01"},
      {"report", "2024-03-01", "yesterday"},
      {"report", "2024-03-01", "2024-03-02", "--status", "paid"},
      {"once", "--status", "valid"},
      {"--mobile", "13800000000", "once"},
      {"--data-dir"},
      {"--bogus", "once"},
      {"once", "extra"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> full = {"--data-dir", dir.path()};
    full.insert(full.end(), args.begin(), args.end());
    ChildResult result = RunChild(VELMORA_SYNC_EXE, full, {{"XDG_CONFIG_HOME", dir.path()}});
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_NE(result.err.find("usage: velmora-sync"), std::string::npos) << shown;
    EXPECT_TRUE(result.out.empty()) << shown;
  }
}

TEST(CliUsageTest, HelpPrintsUsageAndSucceeds) {
  ChildResult result = RunChild(VELMORA_SYNC_EXE, {"--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out.find("backfill 0|15|45"), std::string::npos);
}

}  // namespace
}  // namespace velmora
