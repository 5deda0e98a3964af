/*
 * Tests LogWriter and RequestLog against a fake clock in a temporary folder. Output and error
 * lines go to per-day files named by the clock's date, each prefixed with the time and ended with
 * CRLF. They are converted to the process code set and arrive whole even from many threads.
 * RequestLog writes only when IsDebugMode, which reads the command line, says so.
 */
#include "app/log_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/fake_env.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Splits on CRLF only, so a final fragment without CRLF is kept as an entry, which lets the
// concurrency test count torn lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));  // a torn line shows up here
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

class LogWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeEnv env{LocalTime{2024, 3, 7, 9, 5, 3, 0, 4}};
  ScopedEnvVar code_page{"VELMORA_CODEPAGE", "UTF-8"};
};

TEST_F(LogWriterTest, WritesDatedFilesWithTimedCrLfLines) {
  LogWriter log(dir.File("log"), env);  // no trailing '/': one is added
  EXPECT_EQ(log.folder(), dir.File("log/"));
  log.WriteOutput("hello");
  // An embedded CRLF is written unchanged, and only the first part carries the time stamp.
  log.WriteOutput("two\r\nlines");
  log.WriteError("failed");
  EXPECT_EQ(ReadFileBytes(dir.File("log/output_2024-03-07.txt")),
            "09:05:03  hello\r\n09:05:03  two\r\nlines\r\n");
  EXPECT_EQ(ReadFileBytes(dir.File("log/err_2024-03-07.txt")), "09:05:03  failed\r\n");
}

TEST_F(LogWriterTest, MidnightStartsANewFile) {
  LogWriter log(dir.path(), env);
  // The clock is set 100 ms before midnight on the year's last day. The fake Sleep then moves it
  // past midnight, so the next line lands in the next day's file.
  env.SetLocalTime(LocalTime{2024, 12, 31, 23, 59, 59, 900, 2});
  log.WriteOutput("last of the year");
  env.Sleep(100);
  log.WriteOutput("first of the year");
  EXPECT_EQ(ReadFileBytes(dir.File("output_2024-12-31.txt")), "23:59:59  last of the year\r\n");
  EXPECT_EQ(ReadFileBytes(dir.File("output_2025-01-01.txt")), "00:00:00  first of the year\r\n");
}

TEST_F(LogWriterTest, DeletedFolderIsRecreatedByTheNextLine) {
  LogWriter log(dir.File("a/log/"), env);
  log.WriteOutput("one");
  // Removing the folder after the first write checks that the next write recreates the whole path.
  std::filesystem::remove_all(dir.File("a"));
  log.WriteError("two");
  EXPECT_EQ(ReadFileBytes(dir.File("a/log/err_2024-03-07.txt")), "09:05:03  two\r\n");
}

TEST_F(LogWriterTest, LinesAreStoredInTheProcessCodeSet) {
  ScopedEnvVar gbk("VELMORA_CODEPAGE", "GBK");
  LogWriter log(dir.path(), env);
  log.WriteOutput("中文\xF0\x9F\x98\x80");  // the emoji has no GBK form
  // The emoji becomes a single '?' while the other characters are converted.
  EXPECT_EQ(ReadFileBytes(dir.File("output_2024-03-07.txt")), "09:05:03  \xD6\xD0\xCE\xC4?\r\n");
}

TEST_F(LogWriterTest, AFileThatCannotBeOpenedLosesOnlyItsLine) {
  LogWriter log(dir.path(), env);
  // A directory with the output file's name makes opening that file fail. The error file is
  // written as usual.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("output_2024-03-07.txt")));
  log.WriteOutput("lost");  // silently
  log.WriteError("kept");
  EXPECT_EQ(ReadFileBytes(dir.File("err_2024-03-07.txt")), "09:05:03  kept\r\n");
}

// Many threads at once: every line arrives, whole, exactly once.
TEST_F(LogWriterTest, ConcurrentLinesAreNeitherLostNorTorn) {
  constexpr int kThreads = 8, kLines = 250;
  auto message_of = [](int t, int i) {
    return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
           std::string(static_cast<size_t>(i % 7) * 40, 'x');
  };
  LogWriter log(dir.path(), env);
  // A command line containing debug switches RequestLog on; it is cleared afterwards so later
  // tests start quiet.
  SetCommandLine("velmora --debug");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RequestLog requests(dir.path(), env);  // one per HTTP client, as in use
      for (int i = 0; i < kLines; ++i) {
        log.WriteOutput(message_of(t, i));
        requests.Write(message_of(t, i));
      }
    });
  }
  for (auto& t : threads) t.join();
  SetCommandLine("");

  for (const char* file : {"output_2024-03-07.txt", "request_2024-03-07.txt"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> lines = SplitCrLf(ReadFileBytes(dir.File(file)));
    // 8 threads × 250 lines = 2000 lines are expected in each file.
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    std::set<std::string> messages;
    for (const std::string& line : lines) {
      size_t start = line.find("thread ");
      ASSERT_NE(start, std::string::npos) << line;
      std::istringstream fields(line.substr(start));
      std::string word;
      int t = -1, i = -1;
      // The thread and line numbers parsed back from the line rebuild its expected message, so
      // text interleaved within a line shows as a mismatch.
      fields >> word >> t >> word >> i;
      EXPECT_EQ(line.substr(start), message_of(t, i)) << "torn line";
      messages.insert(line.substr(start));
    }
    EXPECT_EQ(messages.size(), size_t{kThreads * kLines});  // none lost, none twice
  }
}

TEST(DebugModeTest, CommandLineDecides) {
  struct Case {
    const char* command_line;
    bool debug;
  } cases[] = {
      {"", false},
      {"/opt/velmora/velmora", false},
      {"/opt/velmora/velmora /DEBUG", true},
      {"/opt/velmora/velmora --Debug", true},
      {"/home/u/debugging/velmora", true},
      {"/opt/velmora/velmora deb ug", false},
  };
  // Any occurrence of debug, in any letter case and even inside a folder name, turns debug mode
  // on; letters split by a blank do not.
  for (const Case& c : cases) {
    SetCommandLine(c.command_line);
    EXPECT_EQ(IsDebugMode(), c.debug) << c.command_line;
  }
  SetCommandLine("");
  const char* argv[] = {"/opt/velmora/velmora", "ver=1.29&auto=1", "debug"};
  // All three arguments are joined with single blanks.
  EXPECT_EQ(CommandLineFromArgs(3, argv), "/opt/velmora/velmora ver=1.29&auto=1 debug");
}

TEST(RequestLogTest, WritesOnlyInDebugModeWithTheThreadId) {
  TempDir dir;
  FakeEnv env{LocalTime{2024, 3, 7, 23, 0, 1, 0, 4}};
  SetCommandLine("/opt/velmora/velmora");
  RequestLog quiet(dir.File("log"), env);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("log")));  // made on construction
  quiet.Write("本次Http请求地址：http://127.0.0.1/");
  // Without debug in the command line, Write leaves the folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("log")));

  SetCommandLine("/opt/velmora/velmora /debug");
  RequestLog requests(dir.File("log"), env);
  requests.Write("本次Http请求完成");
  SetCommandLine("");
  // The line carries this thread's gettid in hex between the time and the text.
  std::string expected =
      FormatText("23:00:01 [%X] 本次Http请求完成\r\n", static_cast<unsigned>(gettid()));
  EXPECT_EQ(AnsiToWide(ReadFileBytes(dir.File("log/request_2024-03-07.txt"))), expected);
}

}  // namespace
}  // namespace velmora
