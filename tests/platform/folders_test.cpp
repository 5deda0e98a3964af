/*
 * Checks how the platform folder functions build paths from environment variables, that
 * CreateFolders makes nested folders, and that the registry file stores sections and keys matched
 * without case. Every expected folder ends in exactly one slash, whether or not the variable's
 * value had one.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include "platform/registry_file.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(FoldersTest, DataFolderFollowsOverrideThenXdgThenHome) {
  struct Case {
    std::optional<std::string> velmora, xdg, home;
    std::string expected;
  } cases[] = {
      {"/data/v", "/xdg", "/home/u", "/data/v/"},
      {"/data/v/", std::nullopt, "/home/u", "/data/v/"},
      {"", "/xdg/", "/home/u", "/xdg/Velmora/"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/Velmora/"},
      {std::nullopt, "", "/home/u/", "/home/u/.local/share/Velmora/"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/Velmora/"},
  };
  // Every case sets all three variables, with nullopt unsetting one, so no case inherits another's
  // values. An empty value falls through to the next source just like an unset one.
  for (const Case& c : cases) {
    ScopedEnvVar a("VELMORA_DATA_DIR", c.velmora), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(UserDataFolder(), c.expected);
  }
}

TEST(FoldersTest, TempExecutableAndConfigFolders) {
  {
    ScopedEnvVar t("TMPDIR", "/var/tmp");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  {
    ScopedEnvVar t("TMPDIR", std::nullopt);
    EXPECT_EQ(TempFolder(), "/tmp/");
  }
  std::string exe = ExecutableFolder();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.back(), '/');
  EXPECT_TRUE(FolderExists(exe));
  // The test binary sits under tests/platform/, so its own folder must name that path.
  EXPECT_NE(exe.find("tests/platform/"), std::string::npos) << exe;

  ScopedEnvVar h("HOME", "/home/u");
  {
    ScopedEnvVar x("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(UserConfigFolder(), "/home/u/.config/");
    ScopedEnvVar r("VELMORA_REGISTRY_FILE", std::nullopt);
    // With no override, the registry file lives in a velmora folder under the config folder.
    EXPECT_EQ(RegistryFilePath(), "/home/u/.config/velmora/registry");
  }
  ScopedEnvVar x("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(UserConfigFolder(), "/cfg/");
}

TEST(FoldersTest, CreateFoldersMakesEveryMissingLevel) {
  TempDir dir;
  std::string deep = dir.File("a/b/c/");
  EXPECT_FALSE(FolderExists(deep));
  EXPECT_TRUE(CreateFolders(deep));
  EXPECT_TRUE(FolderExists(deep));
  // A second call on an existing folder still succeeds. A regular file in the path makes it fail.
  EXPECT_TRUE(CreateFolders(deep));  // existing: fine, untouched
  ASSERT_TRUE(WriteFileBytes(dir.File("file"), "x"));
  EXPECT_FALSE(CreateFolders(dir.File("file/sub/")));
}

TEST(RegistryFileTest, KeyPathIsASectionAndUnreadableFileReadsEmpty) {
  TempDir dir;
  ScopedEnvVar r("VELMORA_REGISTRY_FILE", dir.File("cfg/velmora/registry"));
  EXPECT_EQ(RegistryFileRead("SOFTWARE\\Velmora", "x"), std::nullopt);
  // The file's folders do not exist yet in the fresh temporary folder, so this write must also
  // create them.
  ASSERT_TRUE(RegistryFileWrite("SOFTWARE\\Velmora", "last_time", "2024-03-07 10:00:00"));
  ASSERT_TRUE(RegistryFileWrite("software\\velmora", "other", "1"));
  // Section and key match without case. The byte check below shows the file keeps the spelling
  // from the first write.
  EXPECT_EQ(RegistryFileRead("SOFTWARE\\VELMORA", "LAST_TIME"), "2024-03-07 10:00:00");
  EXPECT_EQ(ReadFileBytes(dir.File("cfg/velmora/registry")),
            "[SOFTWARE\\Velmora]\nlast_time=2024-03-07 10:00:00\nother=1\n");
  EXPECT_EQ(RegistryFileRead("SOFTWARE\\Other", "last_time"), std::nullopt);

  // A folder where the file should be cannot be read: it reads as empty.
  ScopedEnvVar broken("VELMORA_REGISTRY_FILE", dir.path());
  EXPECT_EQ(RegistryFileRead("SOFTWARE\\Velmora", "last_time"), std::nullopt);
  EXPECT_FALSE(RegistryFileWrite("SOFTWARE\\Velmora", "last_time", "x"));
}

}  // namespace
}  // namespace velmora
