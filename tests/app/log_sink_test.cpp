#include "app/log_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

struct RecordingSink : LogSink {
  void AddLogLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(LogSinkTest, AddLogFormatsPrintfStyle) {
  RecordingSink sink;
  std::string message = "服务器繁忙";
  sink.AddLog("同步订单数据失败，%s", message);
  sink.AddLog("第%d批，共%lld条", 2, int64_t{500});
  sink.AddLog("100%完成");  // no arguments: the text stands as written
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"同步订单数据失败，服务器繁忙", "第2批，共500条",
                                                  "100%完成"}));
}

}  // namespace
}  // namespace velmora
