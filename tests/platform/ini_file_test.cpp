/*
 * Checks the INI reader and writer against exact file bytes. A write changes or adds only its own
 * line and keeps comments, other sections, CRLF endings, a byte-order mark and the file mode. A
 * read trims blanks and matches names without case. Writes the format cannot hold are refused with
 * the file untouched. Concurrent writers and a reader never see a partial file.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace velmora {
namespace {

// One write case: the file's bytes before the write (no file when nullopt), the section, key and
// value written, and the exact bytes expected after.
struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  const char* section;
  const char* key;
  std::string value;
  std::string after;
};

TEST(IniFileTest, WriteChangesOnlyItsLine) {
  // A new key goes at the end of its section but before a blank line that closes it. A last line
  // without a break gets one before the new line. Only the first of two same-named sections is
  // changed.
  const WriteCase cases[] = {
      {"creates file and section", std::nullopt, "Version", "ver", "1.29", "[Version]\nver=1.29\n"},
      {"appends a new section after foreign content", "; note\n[Other]\na=1\n", "Karvo", "username",
       "x", "; note\n[Other]\na=1\n[Karvo]\nusername=x\n"},
      {"replaces a value, names matched without case, other lines and CRLF kept",
       "[KARVO]\r\nUserName = old\r\npassword=p\r\n", "karvo", "username", "new",
       "[KARVO]\r\nusername=new\r\npassword=p\r\n"},
      {"adds a key at the end of its section, before the blank line", "[a]\nx=1\n\n[b]\ny=2\n", "a",
       "z", "3", "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
      {"last line without a line break", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
      {"new section after a last line without a break", "[a]\nx=1", "b", "y", "2",
       "[a]\nx=1\n[b]\ny=2\n"},
      {"new section in a CRLF file", "[a]\r\nx=1\r\n", "b", "k", "v",
       "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {"empty section", "[a]\n", "a", "k", "v", "[a]\nk=v\n"},
      {"first of two same-named sections", "[a]\nk=1\n[a]\nk=2\n", "a", "k", "3",
       "[a]\nk=3\n[a]\nk=2\n"},
      {"same key in another section untouched", "[b]\nk=1\n", "a", "k", "2",
       "[b]\nk=1\n[a]\nk=2\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "2", "\xEF\xBB\xBF[a]\nk=2\n"},
      {"commented key is not the key", "[a]\n;k=1\n", "a", "k", "2", "[a]\n;k=1\nk=2\n"},
      {"empty value", "[a]\nk=1\n", "a", "k", "", "[a]\nk=\n"},
      {"control characters are names like any other", " \x03", "\x03", "\x03", "v=1;x",
       " \x03\n[\x03]\n\x03=v=1;x\n"},
  };
  // Each case gets a fresh temporary folder so no file carries over. Every write is read back to
  // prove the reader finds what the writer put.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("config.cfg");
    if (c.before) {
      ASSERT_TRUE(WriteFileBytes(path, *c.before));
    }
    ASSERT_TRUE(WriteIniValue(path, c.section, c.key, c.value));
    EXPECT_EQ(ReadFileBytes(path), c.after);
    EXPECT_EQ(FindIniValue(path, c.section, c.key), c.value);
  }
}

TEST(IniFileTest, ReadFindsValues) {
  // Values lose blanks at both ends but keep inner blanks, every '=' after the first, and ';', '#'
  // and '[' inside. Lines starting with ';' or '#' are comments, a key before any header belongs
  // to no section, and lines without '=' are skipped.
  struct ReadCase {
    std::string content;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"[a]\n k = v w \n", "a", "k", "v w"},
      {"[A]\r\nK=v\r\n", "a", "k", "v"},
      {"[ a ]\nk=1=2", "A", "K", "1=2"},
      {"[a]\nk=\n", "a", "k", ""},
      {"[a]\n;k=v\n#k=v\n", "a", "k", std::nullopt},
      {"k=v\n[a]\n", "a", "k", std::nullopt},
      {"[b]\nk=v\n", "a", "k", std::nullopt},
      {"[a]\nk=1\n[b]\nk=2\n", "b", "k", "2"},
      {"[a]\nk=\xC4\xE3\xBA\xC3 ;#[x]\n", "a", "k", "\xC4\xE3\xBA\xC3 ;#[x]"},
      {"[a]\njunk line\nk=v\n", "a", "k", "v"},
      // Blanks around a name asked for are not part of it either.
      {"[\x03]\n\x03=v\n", " \x03", "\t\x03 ", "v"},
  };
  TempDir dir;
  std::string path = dir.File("f.ini");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteFileBytes(path, c.content));
    EXPECT_EQ(FindIniValue(path, c.section, c.key), c.expected);
  }
  // ReadIniValue falls back to its default both for a missing key and for a missing file.
  EXPECT_EQ(ReadIniValue(path, "none", "k", "default"), "default");
  EXPECT_EQ(ReadIniValue(dir.File("missing.ini"), "a", "k", "default"), "default");
}

TEST(IniFileTest, RefusesWhatTheFormatCannotHoldAndLeavesTheFileAlone) {
  TempDir dir;
  std::string path = dir.File("f.ini");
  const std::string before = "[a]\nk=1\n";
  ASSERT_TRUE(WriteFileBytes(path, before));
  // Each of these writes is refused. The byte check below shows none of the refusals touched the
  // file.
  EXPECT_FALSE(WriteIniValue(path, "a", "k", "two\nlines"));
  EXPECT_FALSE(WriteIniValue(path, "a", "k", "cr\r"));
  EXPECT_FALSE(WriteIniValue(path, "a", "", "v"));
  EXPECT_FALSE(WriteIniValue(path, "", "k", "v"));
  EXPECT_FALSE(WriteIniValue(path, "a", "k=x", "v"));
  EXPECT_FALSE(WriteIniValue(path, "a]", "k", "v"));
  EXPECT_FALSE(WriteIniValue(path, "a", "[k", "v"));
  EXPECT_EQ(ReadFileBytes(path), before);
  // Unlike the registry writer, the INI writer does not create a missing folder, so the write
  // fails.
  EXPECT_FALSE(WriteIniValue(dir.File("no/such/folder/f.ini"), "a", "k", "v"));
}

TEST(IniFileTest, KeepsTheFileModeAndCreatesPrivateFiles) {
  TempDir dir;
  std::string existing = dir.File("shared.ini");
  ASSERT_TRUE(WriteFileBytes(existing, "[a]\n"));
  // An existing file keeps its 0640 mode through a write, while a file the writer creates gets
  // 0600.
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  ASSERT_TRUE(WriteIniValue(existing, "a", "k", "v"));
  std::string fresh = dir.File("fresh.ini");
  ASSERT_TRUE(WriteIniValue(fresh, "a", "k", "v"));
  struct stat st {};
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A reader racing a writer sees either the old or the new file, never a torn
// one; writers on several threads lose no value.
TEST(IniFileTest, ReadersRacingWritersSeeWholeFiles) {
  TempDir dir;
  std::string path = dir.File("race.ini");
  ASSERT_TRUE(WriteFileBytes(path, "; keep me\n[fixed]\nkeep=yes\n"));
  // Four writers each set their own section 40 times while one reader polls a key no write
  // touches. A torn or missing file would make that read fall back to the empty default and count
  // as bad.
  constexpr int kWriters = 4, kWrites = 40;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      if (ReadIniValue(path, "fixed", "keep", "") != "yes") ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        WriteIniValue(path, "w" + std::to_string(w), "n", std::to_string(i));
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    // Each writer's last value, 39, must be present, so no writer's update was lost to another's.
    EXPECT_EQ(FindIniValue(path, "w" + std::to_string(w), "n"), std::to_string(kWrites - 1));
  }
  // The original lines must still open the file, so appended sections never displace them.
  EXPECT_EQ(ReadFileBytes(path).rfind("; keep me\n[fixed]\nkeep=yes\n", 0), 0u);
}

}  // namespace
}  // namespace velmora
