// Building the request of one upload batch of 500 lines: the orders JSON, its
// URL-encoded copy and the 38-character sign. Throughput is counted in bytes
// of orders JSON.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "net/order_upload.h"

namespace velmora {
namespace {

// Builds `size` lines whose fields vary with the index. For example, i = 7 gives create time
// 10:07:49, pay_status 12 (odd i), volume 2, site 3002 and adzone 10000. Because the order number
// uses i / 2, each two neighbouring lines share one order. Only every third line (i % 3 == 0) gets
// a settle time.
std::vector<OrderRecord> Batch(int size) {
  std::vector<OrderRecord> lines(size);
  for (int i = 0; i < size; ++i) {
    OrderRecord& line = lines[i];
    line.create_time = FormatText("2024-03-07 10:%02d:%02d", i % 60, (i * 7) % 60);
    line.item_id = FormatText("%lld", 520000000000LL + i);
    line.title = "2024春季新款韩版宽松百搭长袖衬衫女正品保障包邮";
    line.order_no = FormatText("%lld", 3000000000000000000LL + i / 2);
    line.settle_time = i % 3 ? "" : "2024-03-20 08:15:00";
    line.pay_status = i % 2 ? 12 : 14;
    line.pay_fee = 10.5f + i;
    line.comm_rate = 9.0f;
    line.commission = line.pay_fee * 0.09f;
    line.volume = 1 + i % 3;
    line.site_id = FormatText("%d", 3000 + i % 5);
    line.site_name = "我的导购网站";
    line.adzone_id = FormatText("%d", 10000 + i % 7);
    line.adzone_name = FormatText("推广位%d号", i % 7);
    line.pid = FormatText("mm_123456789_%s_%s", line.site_id, line.adzone_id);
  }
  return lines;
}

void BM_BuildUploadRequest(benchmark::State& state) {
  // The batch is built once, outside the timed loop, so only JSON building and body encoding are
  // measured.
  std::vector<OrderRecord> batch = Batch(500);
  size_t json_bytes = 0;
  for (auto _ : state) {
    std::string json = BuildOrdersJson(batch);
    std::string body = BuildUploadBody(123456, 1, json);
    // Only the JSON size is summed, so the reported throughput counts JSON bytes, not the larger
    // encoded body.
    json_bytes += json.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(json_bytes));
}
BENCHMARK(BM_BuildUploadRequest);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
