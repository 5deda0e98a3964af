/*
 * Checks that AddLog formats its arguments printf-style, std::string included, and that a format
 * string with a lone percent sign and no arguments is kept as written.
 */
#include "app/log_sink.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/recording_views.h"

namespace velmora {
namespace {

TEST(LogSinkTest, AddLogFormatsPrintfStyle) {
  RecordingLogSink sink;
  std::string message = "服务器繁忙";
  sink.AddLog("同步订单数据失败，%s", message);
  sink.AddLog("第%d批，共%lld条", 2, int64_t{500});
  sink.AddLog("100%完成");  // no arguments: the text stands as written
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"同步订单数据失败，服务器繁忙",
                                                    "第2批，共500条", "100%完成"}));
}

}  // namespace
}  // namespace velmora
