// velmora-sync's command line: every malformed call exits 2 with the reason
// and the usage text, before anything is started or written.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Each case is one of these: a missing or extra word, an unknown option, an option given to a
// command that does not take it, a date that is not on the calendar, or an output file that cannot
// be created. Exit status 2 with an empty standard output shows that the call was refused before
// any work.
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
      {"report", "2026-13-45", "2026-12-01"},  // not calendar dates
      {"report", "2026-02-01", "2026-02-29"},
      {"report", "2026-04-31", "2026-05-01"},
      {"once", "--yes"},
      {"login", "--check"},
      {"status", "now"},
      // An output file that cannot be written is refused before the fetch.
      {"report", "2026-03-01", "2026-03-02", "--csv", "/nonexistent-folder/r.csv"},
      {"report", "2026-03-01", "2026-03-02", "--csv", "/"},
      {"report", "2026-03-01", "2026-03-02", "--xlsx", "/nonexistent-folder/r.xlsx"},
      {"once", "--xlsx", "r.xlsx"},
  };
  for (const auto& args : cases) {
    // The data folder comes first, so each case adds only its own words. The empty case is
    // therefore a call with no command.
    std::vector<std::string> full = {"--data-dir", dir.path()};
    full.insert(full.end(), args.begin(), args.end());
    // XDG_CONFIG_HOME points into the temporary folder, so anything looked up through it stays
    // inside the test's own folder.
    ChildResult result = RunChild(VELMORA_SYNC_EXE, full, {{"XDG_CONFIG_HOME", dir.path()}});
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(result.exit_status, 2) << shown;
    // The reason and the usage text go to standard error, which must name the program.
    EXPECT_NE(result.err.find("velmora-sync"), std::string::npos) << shown;
    EXPECT_TRUE(result.out.empty()) << shown;
  }
}

// The help text is checked only for fragments: the command forms, the environment variables, the
// debug option and the data folder from --data-dir, shown with a trailing slash. --version needs
// no data folder, and its output must begin with the program name and major version 1.
TEST(CliUsageTest, HelpIsChineseAndNamesTheFolderAndTheVariables) {
  ChildResult result = RunChild(VELMORA_SYNC_EXE, {"--data-dir", "/srv/velmora", "--help"});
  EXPECT_EQ(result.exit_status, 0);
  for (const char* text : {"用法: velmora-sync", "backfill 0|15|45", "status [--check]",
                           "clear [--yes]", "VELMORA_SERVICES", "VELMORA_DATA_DIR", "VELMORA_TZ",
                           "--debug", "数据目录: /srv/velmora/\n", "6 同一数据目录"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
  }
  ChildResult version = RunChild(VELMORA_SYNC_EXE, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("velmora-sync 1.", 0), 0u) << version.out;
}

}  // namespace
}  // namespace velmora
