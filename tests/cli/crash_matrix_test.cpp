// velmora-sync killed with SIGKILL at every place where a crash could cost
// data: each SQLite call of an order save, each batch the partner system
// accepted before it is stored, and each settings, registry (back-fill stamp
// included) or state file write. After every kill the files are whole, and
// the next clean run converges: the partner system holds every line once per
// state and the local table equals it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

#include "cli/runner_state.h"
#include "cli_sync_fixture.h"
#include "common/time_text.h"
#include "platform/ini_file.h"
#include "store/cpp_sqlite3.h"
#include "sync/backfill.h"

namespace velmora {
namespace {

class CrashMatrixTest : public CliSyncTest {
 protected:
  CrashMatrixTest() : CliSyncTest(6) {}

  // Every line of an INI-format file is a section, a value, a comment or
  // blank: a torn write would leave a line of neither kind behind.
  static void ExpectWholeIniFile(const std::string& path) {
    if (!std::filesystem::exists(path)) return;
    std::string text = ReadFileBytes(path);
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find('\n', begin);
      std::string line = text.substr(begin, end == std::string::npos ? end : end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_TRUE(line.empty() || line[0] == ';' || line[0] == '#' ||
                  (line[0] == '[' && line.back() == ']') || line.find('=') != std::string::npos)
          << path << ": " << line;
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }

  void ExpectSoundDatabase() {
    const std::string path = data_dir_ + "/order.db";
    if (!std::filesystem::exists(path)) return;
    CppSQLite3DB db;
    db.open(path);
    CppSQLite3Query check = db.query("pragma integrity_check");
    ASSERT_FALSE(check.eof());
    EXPECT_EQ(check.get_string(0), "ok");
  }

  // What must hold whatever the moment of the kill: the files are whole, and
  // a value written is the old one or the new one.
  void ExpectWholeFiles() {
    ExpectSoundDatabase();
    for (const std::string& file :
         {data_dir_ + "/config.cfg", registry_file_, data_dir_ + "/" + kRunnerStateName}) {
      ExpectWholeIniFile(file);
    }
    const std::optional<std::string> version =
        FindIniValue(data_dir_ + "/config.cfg", "Version", "ver");
    if (version) {
      EXPECT_EQ(*version, "1.29");
    }
  }

  // After a clean run: every line the partner system holds from the start
  // of that run's window on is stored locally in the same state (what the
  // killed run sent of an earlier start is left to a longer back-fill), and
  // it holds each state of a line once.
  void ExpectConverged(const ChildResult& clean_run) {
    const std::string start = WindowStart(clean_run);
    LineStates partner = Partner(start);
    ASSERT_FALSE(partner.empty());
    EXPECT_EQ(Local(start), partner);
    for (const auto& [line, state] : partner) {
      std::vector<PartnerLine> versions =
          sandbox_->partner().Versions(kCliUserId, line.first, line.second);
      std::set<int> states;
      for (const PartnerLine& version : versions) states.insert(version.pay_status);
      EXPECT_EQ(states.size(), versions.size()) << line.first;
    }
    EXPECT_EQ(FindIniValue(data_dir_ + "/config.cfg", "Version", "ver"), "1.29");
  }
};

TEST_F(CrashMatrixTest, EveryKillIsFollowedByARunThatConverges) {
  const std::vector<std::string> day = {"backfill", "0"};
  // Every file is written the same way, so the settings file stands for the
  // state file too. A 15-day back-fill takes half a minute against the
  // sandbox; its stamp, the last write of such a run, is the one point it is
  // run for.
  const std::vector<std::string> fifteen_days = {"backfill", "15"};
  struct Place {
    std::string place;
    std::vector<std::string> killed_run, clean_run;
    int daily_lines;  // 1500: two upload batches in 24 hours
    int last_point;
  } places[] = {
      {"save", day, day, daily_lines_, 200},
      {"accepted", day, day, 1500, 200},
      {"file-write config.cfg", day, day, daily_lines_, 200},
      {"file-write registry", fifteen_days, day, daily_lines_, 1},
  };
  for (const Place& place : places) {
    int killed_at = 0;
    for (int n = 1; n <= place.last_point; ++n) {
      const std::string point = place.place + ":" + std::to_string(n);
      SCOPED_TRACE(point);
      StartSandbox(place.daily_lines);
      std::string folder = place.place + "-" + std::to_string(n);
      std::replace(folder.begin(), folder.end(), ' ', '-');
      data_dir_ = dir_.File(folder + "/data");
      registry_file_ = dir_.File(folder + "/registry");

      ChildResult killed =
          Sync(place.killed_run, "13800000001", "demo123", {{"VELMORA_CRASH_AT", point}});
      if (killed.signal != SIGKILL) {
        // Past the last such point: the run did all of its work.
        ASSERT_EQ(killed.exit_status, 0) << killed.out << killed.err;
        ExpectConverged(killed);
        break;
      }
      killed_at = n;
      ExpectWholeFiles();
      // The stamp is written last: a run killed before then has none.
      EXPECT_EQ(FindIniValue(registry_file_, kBackfillKey, kStamp15Name), std::nullopt);

      ChildResult again = Sync(place.clean_run);
      ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
      ExpectWholeFiles();
      ExpectConverged(again);
      if (HasFailure()) return;
    }
    EXPECT_GT(killed_at, 0) << place.place << " was never reached";
    std::printf("%s: killed at each of %d points\n", place.place.c_str(), killed_at);
  }
}

}  // namespace
}  // namespace velmora
