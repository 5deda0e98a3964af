// What `cmake --install` puts on a machine, installed into a scratch root and
// run from there, and the example services file shipped with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "app/services.h"
#include "app/version.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(PackageInstallTest, InstalledProgramsRunFromAScratchRoot) {
  TempDir root;
  ChildResult install =
      RunChild(VELMORA_CMAKE, {"--install", VELMORA_BUILD_DIR, "--prefix", "/usr"},
               {{"DESTDIR", root.path()}});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

  const std::string usr = root.File("usr/");
  for (const char* file : {"share/doc/velmora/copyright", "share/doc/velmora/README.md",
                           "share/doc/velmora/examples/services.cfg"}) {
    EXPECT_FALSE(ReadFileBytes(usr + file).empty()) << file;
  }
  // No services file lands next to the programs, where it would be read.
  EXPECT_TRUE(ReadFileBytes(usr + "bin/services.cfg").empty());

  // The unit starts the installed runner by its final path.
  std::string unit = ReadFileBytes(usr + "lib/systemd/user/velmora-sync.service");
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(unit, exec, std::regex("\nExecStart=(\\S+) run\n"))) << unit;
  EXPECT_EQ(exec[1].str(), "/usr/bin/velmora-sync");
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("\nTimeoutStopSec="), std::string::npos);
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);

  if (VELMORA_HAS_DESKTOP) {
    std::string entry = ReadFileBytes(usr + "share/applications/velmora.desktop");
    EXPECT_NE(entry.find("\nExec=velmora\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=velmora\n"), std::string::npos) << entry;
    EXPECT_TRUE(IsExecutable(usr + "bin/velmora"));
    EXPECT_EQ(ReadFileBytes(usr + "share/icons/hicolor/64x64/apps/velmora.png").substr(1, 3),
              "PNG");
  }

  const std::string sync = usr + "bin/velmora-sync";
  ASSERT_TRUE(IsExecutable(sync));
  ChildResult version = RunChild(sync, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("velmora-sync ") + kVersion + "\n");
  ChildResult help = RunChild(sync, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("backfill 0|15|45"), std::string::npos) << help.out;
  EXPECT_TRUE(IsExecutable(usr + "bin/velmora-sandbox"));
}

// Every key of the example is commented out and shows its built-in default,
// so a copy changes nothing until a line is edited.
TEST(PackageInstallTest, ExampleServicesFileShowsEveryKeyWithItsDefault) {
  std::string example = ReadFileBytes(VELMORA_SOURCE_DIR "/packaging/services.cfg");
  ASSERT_FALSE(example.empty());
  const ServiceEndpoints defaults;
  for (const ServiceKey& key : kServiceKeys) {
    std::string line = std::string("\n;") + key.key + "=" + defaults.*key.field + "\n";
    EXPECT_NE(example.find(line), std::string::npos) << key.key;
  }
  EXPECT_NE(example.find("\n;tls_verify=1\n"), std::string::npos);
  std::istringstream lines(example);
  std::string text;
  while (std::getline(lines, text)) {
    EXPECT_TRUE(text.empty() || text[0] == ';' || text == "[services]") << text;
  }
}

}  // namespace
}  // namespace velmora
