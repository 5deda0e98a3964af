/*
 * Tests the shell quoting that builds the copy command run after the updater has gone, and that
 * the command copies a whole tree.
 */
#include "updater/delayed_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "test_util.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Single quotes wrap the text, and each quote inside becomes '\'' so $, ; and spaces stay literal.
// Copying source/. moves the folder's contents, hidden files included, rather than the folder
// itself.
TEST(DelayedCommandTest, QuotesForTheShell) {
  EXPECT_EQ(ShellQuote("plain"), "'plain'");
  EXPECT_EQ(ShellQuote("it's $HOME; rm -rf /"), "'it'\\''s $HOME; rm -rf /'");
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(DelayedCopyCommand("/tmp/UpZip_Update_12", "/opt/velmora/"),
            "cp -R -- '/tmp/UpZip_Update_12/.' '/opt/velmora/'");
}

// The folder names hold quotes, $() and ; to show they reach cp as plain names, so no pwned file
// may appear. The command runs in the background, so WaitFor polls for the copied files.
TEST(DelayedCommandTest, CopiesTheTreeAfterwardsEvenWithAwkwardFolderNames) {
  TempDir dir;
  const std::string unpack = dir.File("up zip 'x' $(touch pwned)/");
  const std::string program = dir.File("pro\"gram; echo/");
  fs::create_directories(unpack + "lib/deep");
  fs::create_directories(program);
  ASSERT_TRUE(WriteFileBytes(unpack + "velmora", "new"));
  ASSERT_TRUE(WriteFileBytes(unpack + "lib/deep/a.so", "lib"));
  ASSERT_TRUE(WriteFileBytes(unpack + ".hidden", "h"));
  ASSERT_TRUE(WriteFileBytes(program + "velmora", "old"));

  ASSERT_TRUE(DelayedCommand(DelayedCopyCommand(unpack, program), 0));
  EXPECT_TRUE(WaitFor([&] {
    return ReadFileBytes(program + "velmora") == "new" &&
           ReadFileBytes(program + "lib/deep/a.so") == "lib" &&
           ReadFileBytes(program + ".hidden") == "h";
  }));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.File("pwned")));
}

}  // namespace
}  // namespace velmora
