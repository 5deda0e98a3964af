#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(PasswordFormTest, StoredFormBothWays) {
  // The expected stored forms below depend on GBK, because the Chinese password is converted to
  // that code page before encoding.
  ScopedEnvVar code_page("VELMORA_CODEPAGE", "GBK");
  struct Case {
    std::string clear, stored;
  } cases[] = {
      {"abc", "\\ZMm@@@"},  // YWJj moved up by 3
      {"", "@@@"},
      {"ab", "\\ZL@@@@"},       // YWI= : the padding '=' becomes '@'
      {"密码", "z<}F9z@@@@@"},  // GBK C3 DC C2 EB is w9zC6w==
  };
  // The stored form is the base64 of the code-page bytes, each character raised by 3, followed by
  // "@@@". So "ab" becomes "YWI=", then "\\ZL@", then "\\ZL@@@@".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear);
    EXPECT_EQ(ScramblePassword(c.clear), c.stored);
    EXPECT_EQ(UnscramblePassword(c.stored), c.clear);
  }
  EXPECT_EQ(UnscramblePassword("YWJj"), "abc");  // plain base64, no shift, no "@@@"
  // A lone "@" decodes to an empty password instead of failing.
  EXPECT_EQ(UnscramblePassword("@"), "");
  // What GBK cannot hold does not survive.
  EXPECT_EQ(UnscramblePassword(ScramblePassword("pw\xF0\x9F\x98\x80")), "pw?");
}

class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  // UTF-8 for these tests, so the mixed Chinese password round-trips unchanged.
  ScopedEnvVar code_page{"VELMORA_CODEPAGE", "UTF-8"};
};

TEST_F(SettingsTest, FreshDataFolderHoldsOnlyTheVersion) {
  Settings settings;
  // A folder given without a trailing '/' still yields "<folder>/config.cfg".
  settings.SetPathAndVersion(dir.path().substr(0, dir.path().size() - 1));  // no trailing '/'
  EXPECT_EQ(settings.path, dir.File("config.cfg"));
  settings.Load();
  EXPECT_EQ(ReadFileBytes(settings.path), "[Version]\nver=1.29\n");
  EXPECT_EQ(settings.username, "");
  EXPECT_EQ(settings.password, "");
}

TEST_F(SettingsTest, VersionEntryIsRewrittenOnlyWhenItDiffers) {
  // Every write replaces the file; an unchanged entry leaves the same file.
  auto inode = [&] {
    struct stat st {};
    // If `stat` fails, the zero-initialised struct returns inode 0.
    stat(dir.File("config.cfg").c_str(), &st);
    return st.st_ino;
  };
  Settings settings;
  settings.SetPathAndVersion(dir.path());
  auto first = inode();
  settings.SetPathAndVersion(dir.path());
  EXPECT_EQ(inode(), first);
  // A stale version entry makes the next `SetPathAndVersion` call rewrite it to the current
  // version.
  ASSERT_TRUE(WriteIniValue(settings.path, "Version", "ver", "1.28"));
  settings.SetPathAndVersion(dir.path());
  EXPECT_EQ(ReadIniValue(settings.path, "Version", "ver", ""), "1.29");
}

TEST_F(SettingsTest, AccountRoundTripAndSharedSession) {
  Settings first;
  first.SetPathAndVersion(dir.path());
  first.username = "13800138000";
  first.password = "s3cret 密";
  first.SaveAccount();
  first.SaveSharedSession("13900139000");

  Settings next;
  next.SetPathAndVersion(dir.path());
  next.Load();
  EXPECT_EQ(next.username, "13800138000");
  EXPECT_EQ(next.password, "s3cret 密");
  std::string file = ReadFileBytes(dir.File("config.cfg"));
  EXPECT_NE(file.find("[ShareSession]\nsession_from_mobile=13900139000\n"), std::string::npos);
  // The cleartext password never appears in the file; only the scrambled form is written.
  EXPECT_EQ(file.find("s3cret"), std::string::npos);

  // Not remembering the password keeps the name and stores "@@@".
  next.password.clear();
  next.SaveAccount();
  Settings third;
  third.SetPathAndVersion(dir.path());
  third.Load();
  EXPECT_EQ(third.username, "13800138000");
  EXPECT_EQ(third.password, "");
  EXPECT_NE(ReadFileBytes(dir.File("config.cfg")).find("password=@@@\n"), std::string::npos);
}

TEST_F(SettingsTest, LoadWithoutFileChangesNothing) {
  Settings settings;
  // Points at a file that does not exist, to show `Load` leaves already-set fields untouched.
  settings.path = dir.File("missing.cfg");
  settings.username = "kept";
  settings.Load();
  EXPECT_EQ(settings.username, "kept");
}

TEST(RegistryTest, ValuesRoundTripWithResultCodes) {
  TempDir dir;
  // Registry calls read and write this file instead of a system registry.
  ScopedEnvVar file("VELMORA_REGISTRY_FILE", dir.File("registry"));
  const std::string key = "SOFTWARE\\Velmora";

  RegistryReadResult missing = RegistryReadText(key, "last_upload_15days_orders_time_1");
  EXPECT_NE(missing.code, kRegistrySuccess);
  EXPECT_EQ(missing.text, "");

  EXPECT_EQ(RegistryWriteText(key, "v", "2024-03-07 10:00:00", kRegSz), kRegistrySuccess);
  RegistryReadResult read = RegistryReadText(key, "v");
  EXPECT_EQ(read.code, kRegistrySuccess);
  EXPECT_EQ(read.text, "2024-03-07 10:00:00");
  EXPECT_EQ(RegistryReadText("SOFTWARE\\Other", "v").code, kRegistryNotFound);
  EXPECT_EQ(RegistryReadText(key, "other").code, kRegistryNotFound);

  // 4095 UTF-16 code units at most; a pair is never split.
  std::string long_text(5000, 'a');
  EXPECT_EQ(RegistryWriteText(key, "long", long_text, kRegSz), kRegistrySuccess);
  // 5000 single-unit characters are cut to the 4095-unit limit.
  EXPECT_EQ(RegistryReadText(key, "long").text, std::string(4095, 'a'));
  std::string pairs = std::string(4094, 'b') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(RegistryWriteText(key, "pair", pairs, kRegSz), kRegistrySuccess);
  // 4094 units plus a two-unit surrogate pair would make 4096, so the whole pair is dropped rather
  // than half of it.
  EXPECT_EQ(RegistryReadText(key, "pair").text, std::string(4094, 'b'));

  EXPECT_EQ(RegistryWriteText(key, "nul", std::string("ab\0cd", 5), kRegSz), kRegistrySuccess);
  // An embedded NUL ends the stored text.
  EXPECT_EQ(RegistryReadText(key, "nul").text, "ab");
  EXPECT_EQ(RegistryWriteText(key, "v", "two\nlines", kRegSz), kRegistryInvalidParameter);
  EXPECT_EQ(RegistryWriteText(key, "v", "x", 4 /* a number type */), kRegistryInvalidParameter);
  // Both rejected writes left the earlier value in place.
  EXPECT_EQ(RegistryReadText(key, "v").text, "2024-03-07 10:00:00");

  ScopedEnvVar unwritable("VELMORA_REGISTRY_FILE", dir.path());  // a folder
  // With a folder where the file should be, writes report access denied, while reads report not
  // found.
  EXPECT_EQ(RegistryWriteText(key, "v", "x", kRegSz), kRegistryAccessDenied);
  EXPECT_EQ(RegistryReadText(key, "v").code, kRegistryNotFound);
}

}  // namespace
}  // namespace velmora
