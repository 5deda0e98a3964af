// velmora-sync with bad local files and places: settings and registry files
// holding garbage or huge lines or standing where a folder is, a data folder
// that is missing, a file or read-only, and a disk that fills during a save.
// Each run says what is wrong, fails where it did not do its job, and the
// next clean run converges with nothing lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli_sync_fixture.h"
#include "platform/ini_file.h"
#include "sync/backfill.h"

namespace velmora {
namespace {

class BadPlacesTest : public CliSyncTest {
 protected:
  BadPlacesTest() : CliSyncTest(10) {}

  // A fresh data folder and registry file for one case.
  void FreshPlace(const std::string& name) {
    data_dir_ = dir_.File(name + "/data");
    registry_file_ = dir_.File(name + "/registry");
    std::filesystem::create_directories(dir_.File(name));
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  void ExpectConverged(const ChildResult& clean_run) {
    LineStates partner = Partner(WindowStart(clean_run));
    EXPECT_FALSE(partner.empty());
    EXPECT_EQ(Local(), partner);
  }
};

std::string Garbage() {
  std::string bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1103515245 + 12345;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// Garbage and huge lines are no settings: the run goes on without them and
// keeps them. A folder in the file's place can be neither read nor written:
// the run names it, and a run whose work was to write it fails.
TEST_F(BadPlacesTest, SettingsAndRegistryFiles) {
  const std::string huge = "[Other]\nnote=" + std::string(size_t{16} << 20, 'x') + "\n";
  struct Case {
    const char* name;
    bool registry;        // else config.cfg
    std::string content;  // empty: a folder stands there
    int login_status;     // `login --remember`
  } cases[] = {
      {"config garbage", false, Garbage(), 0}, {"config huge line", false, huge, 0},
      {"config folder", false, "", 1},         {"registry garbage", true, Garbage(), 0},
      {"registry huge line", true, huge, 0},   {"registry folder", true, "", 0},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlace("case" + std::to_string(++number));
    const std::string file = c.registry ? registry_file_ : data_dir_ + "/config.cfg";
    if (c.content.empty()) {
      std::filesystem::create_directories(file);
    } else {
      WriteFile(file, c.content);
    }

    ChildResult login = Sync({"--remember", "login"});
    EXPECT_EQ(login.exit_status, c.login_status) << login.out << login.err;
    ChildResult run = Sync({"backfill", "0"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    ExpectConverged(run);
    if (c.content.empty()) {
      EXPECT_NE(run.err.find(file + " 无法读取"), std::string::npos) << run.err;
      EXPECT_TRUE(std::filesystem::is_directory(file));
    } else {
      EXPECT_TRUE(ReadFileBytes(file).starts_with(c.content)) << "what was there is kept";
    }
  }

  // The 15-day back-fill could not write its stamp: the run failed and says
  // why, so the back-fill is not repeated every hour unnoticed.
  ChildResult stamp = Sync({"backfill", "15"});
  EXPECT_EQ(stamp.exit_status, 1) << stamp.out << stamp.err;
  EXPECT_NE(stamp.out.find("无法记录15天补传时间：注册表文件" + registry_file_ + "写入失败"),
            std::string::npos)
      << stamp.out;
}

TEST_F(BadPlacesTest, DataFolderMissingOrAFile) {
  FreshPlace("missing");
  data_dir_ = dir_.File("missing/not/yet/data");
  ChildResult created = Sync({"backfill", "0"});
  EXPECT_EQ(created.exit_status, 0) << created.out << created.err;
  ExpectConverged(created);

  StartSandbox(daily_lines_);
  FreshPlace("file");
  WriteFile(data_dir_, "not a folder");
  ChildResult file = Sync({"backfill", "0"});
  EXPECT_NE(file.exit_status, 0) << file.out << file.err;
  EXPECT_NE(file.err.find(data_dir_), std::string::npos) << file.err;
  EXPECT_EQ(ReadFileBytes(data_dir_), "not a folder");
  EXPECT_TRUE(Partner().empty()) << "nothing is sent that cannot be stored";
  std::filesystem::remove(data_dir_);
  ChildResult again = Sync({"backfill", "0"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  ExpectConverged(again);
}

// Root ignores mode bits, so the run is made by an unprivileged user.
TEST_F(BadPlacesTest, ReadOnlyDataFolder) {
  constexpr int kNobody = 65534;
  FreshPlace("readonly");
  std::filesystem::create_directories(data_dir_);
  const int uid = geteuid() == 0 ? kNobody : -1;
  // The sandbox's services file lies in a folder only the test can read.
  const std::string services = fixture_->WriteServicesFile(dir_.File("readonly/"));
  for (const std::string& path : {dir_.path(), dir_.File("readonly"), data_dir_, services}) {
    if (uid >= 0) {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }
  ASSERT_EQ(chmod(data_dir_.c_str(), 0555), 0);
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--data-dir", data_dir_,     "--services", services,
                                     "--mobile",   "13800000001", "--password", "demo123"};
    full.insert(full.end(), args.begin(), args.end());
    return RunChild(VELMORA_SYNC_EXE, full,
                    {{"VELMORA_REGISTRY_FILE", registry_file_}, {"TZ", "Asia/Shanghai"}}, 0, 0,
                    {.uid = uid});
  };
  ChildResult refused = run({"backfill", "0"});
  if (refused.exit_status == 126 || refused.exit_status == 127) {
    GTEST_SKIP() << "velmora-sync cannot be started as user " << uid << " from its build folder";
  }
  EXPECT_NE(refused.exit_status, 0) << refused.out << refused.err;
  EXPECT_NE((refused.out + refused.err).find(data_dir_), std::string::npos)
      << refused.out << refused.err;
  EXPECT_TRUE(Partner().empty()) << "nothing is sent that cannot be stored";

  ASSERT_EQ(chmod(data_dir_.c_str(), 0755), 0);
  ChildResult again = run({"backfill", "0"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  ExpectConverged(again);
}

// A file-size limit stands in for a disk that fills: the order table's save
// fails after the partner system accepted its lines, which the next run
// sends again.
TEST_F(BadPlacesTest, DiskFillsDuringASave) {
  StartSandbox(1500);
  FreshPlace("full");
  ChildResult full =
      Sync({"backfill", "0"}, "13800000001", "demo123", {}, 0, 0, {.max_file_bytes = 64 << 10});
  EXPECT_EQ(full.exit_status, 1) << full.out << full.err;
  const std::string db = data_dir_ + "/order.db";
  EXPECT_NE(full.out.find("保存本地订单数据库" + db + "失败"), std::string::npos) << full.out;
  const LineStates sent = Partner();
  ASSERT_FALSE(sent.empty());
  EXPECT_LT(Local().size(), sent.size());

  ChildResult again = Sync({"backfill", "0"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  ExpectConverged(again);
}

}  // namespace
}  // namespace velmora
